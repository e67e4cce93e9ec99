#!/usr/bin/env bash
# Installs what is missing, then runs three builds (a source is compiled at most three times: with
# the sanitizers, with ThreadSanitizer where a threading suite needs it, and as shipped):
#   sanitized  clang with AddressSanitizer and UndefinedBehaviorSanitizer: the libraries (also
#              instrumented for the fuzzers' coverage), every test program, the JVM tests, the
#              fuzz targets (each run briefly on its seeds) and the benchmarks (built, not run);
#   tsan       clang with ThreadSanitizer: the libraries and the test files that hold a
#              threading suite (gtest suites named Threads..., parameterized ones under any
#              instance prefix), whose suites run under it;
#   release    g++ in the shipped configuration of ./run.sh: the library, the demo and every test
#              program, whose tests run against the libraries as shipped; with them the
#              check of what it exports and, each from a fresh install (tests/install), a C
#              program built through pkg-config, every installed header alone, the installed
#              demo's `info` and call, a Java program on the installed jar and the README's examples.
# Warnings are errors everywhere. Extra arguments go to the first ctest run (for example:
# ./test.sh -R ZelString). At its end it prints where each build's compile time went, per source
# folder, the ten slowest compile units, the ten slowest tests, how long each stage took and,
# when a test failed, the end of what the first failed tests printed.
# tools/stress.sh runs the sanitized tests under load.
set -euo pipefail
cd "$(dirname "$0")"

JOBS=${JOBS:-$(nproc)}
. tools/test-env.sh
LOGS=build/logs
mkdir -p "$LOGS"
# The slowest tests and the skipped count are read from this run's ctest logs alone.
rm -f "$LOGS"/ctest-*.log

STAGES=()
MILLIS_OF=()
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
START=$(now_ms)
report() {
  local status=$? total compile=0 i
  total=$(( $(now_ms) - START ))
  # Where each build's compile time went, per source folder (tools/build_share.py).
  local builds=() b
  for b in build/test build/tsan build/product; do [ -f "$b/.ninja_log" ] && builds+=("$b"); done
  # With them the ten slowest compile units and the ten slowest tests: what one unit or one test
  # costs shows beside the totals.
  if ((${#builds[@]})); then echo; python3 tools/build_share.py --top 12 --units 10 "${builds[@]}" || true; fi
  local logs=("$LOGS"/ctest-*.log)
  if [ -f "${logs[0]}" ]; then echo; python3 tools/slowest_tests.py --top 10 "${logs[@]}" || true; fi
  echo
  printf '%-24s %9s\n' stage seconds
  for i in "${!STAGES[@]}"; do
    printf '%-24s %9.1f\n' "${STAGES[$i]}" "$(( MILLIS_OF[i] ))e-3"
    case "${STAGES[$i]}" in *build|*configure) compile=$(( compile + MILLIS_OF[i] )) ;; esac
  done
  printf '%-24s %9.1f\n' total "${total}e-3"
  echo "configuring and compiling: $(( 100 * compile / (total > 0 ? total : 1) ))% of the total, with $JOBS jobs"
  if [ -f "$LOGS/ctest-sanitized.log" ]; then
    echo "skipped tests: $(cat "$LOGS"/ctest-*.log | grep -c '(Skipped)$' || true)"
  fi
  # Last, so that the end of the output says why: what the first failed tests printed.
  if [ "$status" -ne 0 ] && [ -f "${logs[0]}" ]; then
    echo; python3 tools/failed_output.py --tests 2 --lines 25 "${logs[@]}" || true
  fi
  if [ "$status" -eq 0 ]; then echo "all stages passed"; else echo "FAILED (exit $status)"; fi
}
trap report EXIT
# stage <name> <command...>: runs the command and records its wall time.
stage() {
  local name=$1 t0
  shift
  t0=$(now_ms)
  echo "== $name"
  "$@"
  STAGES+=("$name")
  MILLIS_OF+=($(( $(now_ms) - t0 )))
}
# ctest_logged <log name> <ctest arguments...>: a ctest run whose output is also kept for the
# skipped count.
ctest_logged() {
  local log=$LOGS/$1
  shift
  ctest "$@" 2>&1 | tee "$log"
}

stage deps tools/install-deps.sh

stage "sanitized configure" configure_sanitized
stage "sanitized build" cmake --build build/test -j "$JOBS"
# Four times as many tests as jobs: most of them wait on peers, sockets and timers rather than
# compute (the sanitized tests' processor time is a fifth of their run time), and no test may
# depend on the machine's speed (tools/stress.sh runs them so).
stage "sanitized test" ctest_logged ctest-sanitized.log --test-dir build/test --output-on-failure \
  -j "$(( 4 * JOBS ))" --timeout 300 "$@"

stage "tsan configure" env CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" -DTESMO_SANITIZE=thread -DTESMO_UNITY=ON \
  -DTESMO_WERROR=ON -DTESMO_TESTS=ON -DTESMO_BENCH=OFF
stage "tsan build" cmake --build build/tsan -j "$JOBS"
stage "tsan test" ctest_logged ctest-tsan.log --test-dir build/tsan --output-on-failure -j "$JOBS" \
  --timeout 300 -R '^([A-Za-z0-9_]+/)?Threads'

# The shipped configuration runs the whole test suite too: the sanitizers' allocator fills new
# blocks and spaces them apart, which hides reads of memory never written and uses of freed
# memory that glibc's allocator hands straight back. Its test programs link the very libraries
# the product is built from (the library's code compiled as users get it; the tests' own code
# unoptimised, cmake/ZelModule.cmake).
stage "release configure" cmake -S . -B build/product -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTESMO_WERROR=ON -DTESMO_TESTS=ON -DTESMO_UNITY=ON -DTESMO_BENCH=OFF -DTESMO_INSTALL_CHECK=ON
stage "release build" cmake --build build/product -j "$JOBS"
stage "release test" ctest_logged ctest-release.log --test-dir build/product --output-on-failure \
  -j "$(( 4 * JOBS ))" --timeout 300
