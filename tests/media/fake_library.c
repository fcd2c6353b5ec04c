/* A shared library that has none of the entry points the loader binds. */
int velotune_fake_library_marker(void) { return 42; }
