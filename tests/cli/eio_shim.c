/* Preloaded into velotune-cli by the tests: reads from files whose path holds
 * $VT_EIO_MATCH fail with EIO once $VT_EIO_AFTER bytes of them have been read, as
 * they do from a failing disk or a network mount that went away. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Descriptors 0 to 4095 get one flag each; a higher descriptor is never made to fail. */
enum { kMaxFd = 4096 };
static atomic_bool failing_fd[kMaxFd];
/* A single count for all matching descriptors together, so bytes read from one matching file also
   bring the failure closer for the others. */
static atomic_llong bytes_read;

static void note_open(int fd, const char* path) {
    const char* match = getenv("VT_EIO_MATCH");
    /* The flag is set only when VT_EIO_MATCH is non-empty and found in the path; each later open
       through these shims that returns the same number overwrites it. */
    if (fd >= 0 && fd < kMaxFd) atomic_store(&failing_fd[fd], match && *match && path && strstr(path, match));
}

/* The mode is taken from the variable arguments only under O_CREAT or O_TMPFILE, the only cases
   where a caller passes one; the real function is looked up once, as the next definition after
   this one. */
#define OPEN_SHIM(NAME, ...)                                                   \
    int NAME(__VA_ARGS__, int flags, ...) {                                    \
        static int (*real)();                                                  \
        if (!real) real = (int (*)())dlsym(RTLD_NEXT, #NAME);                  \
        mode_t mode = 0;                                                       \
        if (flags & (O_CREAT | O_TMPFILE)) {                                   \
            va_list ap;                                                        \
            va_start(ap, flags);                                               \
            mode = va_arg(ap, mode_t);                                         \
            va_end(ap);                                                        \
        }                                                                      \
        int fd = OPEN_CALL;                                                    \
        note_open(fd, path);                                                   \
        return fd;                                                             \
    }

/* OPEN_CALL expands where OPEN_SHIM is used, so each pair of shims calls its real function with
   its own argument list. */
#define OPEN_CALL real(path, flags, mode)
OPEN_SHIM(open, const char* path)
OPEN_SHIM(open64, const char* path)
#undef OPEN_CALL
#define OPEN_CALL real(dirfd, path, flags, mode)
OPEN_SHIM(openat, int dirfd, const char* path)
OPEN_SHIM(openat64, int dirfd, const char* path)
#undef OPEN_CALL

ssize_t read(int fd, void* buf, size_t count) {
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    if (fd >= 0 && fd < kMaxFd && atomic_load(&failing_fd[fd])) {
        const char* after = getenv("VT_EIO_AFTER");
        /* With VT_EIO_AFTER unset the first read fails. The count is checked before reading, so a
           read may cross the limit: with 100, a first read of 4096 bytes succeeds and the next
           fails. */
        if (atomic_load(&bytes_read) >= (after ? atoll(after) : 0)) {
            errno = EIO;
            return -1;
        }
        ssize_t n = real(fd, buf, count);
        if (n > 0) atomic_fetch_add(&bytes_read, n);
        return n;
    }
    return real(fd, buf, count);
}
