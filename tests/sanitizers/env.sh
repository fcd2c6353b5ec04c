# The sanitizer run-time options of the test runs; scripts/test sources this, and so can
# a shell that runs tests of build-asan or build-tsan by hand:
#   . tests/sanitizers/env.sh && ctest --test-dir build-asan -R NAME --output-on-failure
# A report ends the process with an error, so it fails the test that met it. The longest
# ThreadSanitizer history keeps the other side of a report (where the suppressions of
# Qt's queued calls match) from being lost on a loaded machine.
_vt_sanitizers=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:print_summary=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$_vt_sanitizers/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=7:suppressions=$_vt_sanitizers/tsan.supp:print_suppressions=0"
unset _vt_sanitizers
