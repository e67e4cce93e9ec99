#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (warnings are errors), runs every test, then builds the fuzz targets with clang and runs each
# briefly, and finally runs the threading tests under ThreadSanitizer. Extra arguments go to the
# first ctest run (for example: ./test.sh -R ZelString).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

JOBS=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESMO_SANITIZE=address,undefined -DTESMO_WERROR=ON -DTESMO_TESTS=ON -DTESMO_BENCH=ON
cmake --build build/test -j "$JOBS"
ctest --test-dir build/test --output-on-failure -j "$JOBS" --timeout 300 "$@"

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESMO_FUZZ=ON -DTESMO_WERROR=ON -DTESMO_FUZZ_SECONDS="${TESMO_FUZZ_SECONDS:-5}"
cmake --build build/fuzz -j "$JOBS"
ctest --test-dir build/fuzz --output-on-failure -j "$JOBS" --timeout 120

# The threading tests (every gtest suite named Threads...) once more under ThreadSanitizer: only
# the test programs of the operating-system, transport and web layers are built for it.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESMO_SANITIZE=thread -DTESMO_WERROR=ON -DTESMO_TESTS=ON -DTESMO_BENCH=OFF
cmake --build build/tsan -j "$JOBS" --target zel_os_test zel_transport_test zel_web_test
ctest --test-dir build/tsan --output-on-failure -j "$JOBS" --timeout 300 -R '^Threads'
