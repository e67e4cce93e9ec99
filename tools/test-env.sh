# Sourced by ./test.sh and tools/stress.sh: the sanitizers' run-time settings and the configure
# step of the sanitized tree (build/test), so that both run the same tests the same way.

# The leak checker's own record of dynamic TLS blocks can hold a stale entry for the software GL
# driver's TLS (it crashes scanning it at exit, depending on the process's layout): it is not
# kept, and those blocks are still found through the threads' TLS vectors.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# GLib's one-time allocations at load are not ours to free (tests/lsan.supp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# ccache (CMake uses it when installed) keys objects on paths relative to the checkout, so that a
# fresh clone, or CI's, reuses what another checkout compiled; the precompiled GoogleTest header
# is cached only with these sloppiness settings (and clang's -fno-pch-timestamp, cmake/ZelModule.cmake).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-25G}
# Optimised library code with line tables (what the sanitizers' reports need); the test
# programs' own code is built without optimisation (cmake/ZelModule.cmake).
FLAGS="-O1 -gline-tables-only -DNDEBUG"

# configure_sanitized: clang with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz
# targets and the benchmarks, in build/test.
configure_sanitized() {
  env CC=clang CXX=clang++ cmake -S . -B build/test -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" -DTESMO_SANITIZE=address,undefined -DTESMO_FUZZ=ON \
    -DTESMO_FUZZ_SECONDS="${TESMO_FUZZ_SECONDS:-3}" -DTESMO_UNITY=ON -DTESMO_WERROR=ON \
    -DTESMO_TESTS=ON -DTESMO_BENCH=ON
}
