#!/usr/bin/env bash
# Stress mode of the test command: proves that no test depends on the machine's speed.
#
#   tools/stress.sh [ROUNDS]        (5 rounds when not given)
#
# Brings the sanitized tree (build/test, the one ./test.sh builds) up to date, then runs its
# ctest suite ROUNDS times with twice as many jobs as cores while as many busy processes as cores
# load the machine. Each round prints its failures and one summary line; the run fails when any
# round had a failure. A test that fails here waits on something a loaded machine delays: it is
# made to wait on gates, counters or the virtual clock, never on a longer sleep.
#
# The suites named Live... are the exception, and this mode's own list: they measure what threads
# do on the real clock (a call through the audio stand-ins, whose echo canceller aligns the
# microphone on the callbacks' wall-clock times), so a starved machine changes what they measure
# (under this mode's load the echo's return loss fell from 64 dB to 10 dB in one run of three),
# not whether the code is right. They are not ctest tests, so neither these rounds nor ./test.sh
# run them: this mode runs them alone, on the unloaded machine, after the last round, from the
# list the build writes (build/test/live-suites.txt: each program and its environment).
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=${1:-5}
case "$ROUNDS" in '' | *[!0-9]* | 0) echo "usage: tools/stress.sh [ROUNDS]" >&2; exit 2 ;; esac
CORES=$(nproc)
JOBS=$(( 2 * CORES ))
. tools/test-env.sh
LOGS=build/logs/stress
mkdir -p "$LOGS"

[ -f build/test/CMakeCache.txt ] || configure_sanitized
cmake --build build/test -j "$CORES"

BUSY=()
stop_load() {
  local p
  for p in "${BUSY[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${BUSY[@]}"; do wait "$p" 2>/dev/null || true; done
  BUSY=()
}
trap stop_load EXIT
start_load() {
  local i
  for (( i = 0; i < CORES; ++i )); do
    bash -c 'while :; do :; done' &
    BUSY+=($!)
  done
}

# run_round <log> <ctest arguments...>: prints the failures and sets TOTAL, FAILED and SECONDS_OF.
run_round() {
  local log=$1 t0
  shift
  t0=$(date +%s)
  # ctest's time limit only catches a hung test: the load stretches the longest tests (a minute
  # each alone) three- or fourfold, so the limit here is three times the test command's.
  ctest --test-dir build/test --output-on-failure --timeout 900 "$@" > "$log" 2>&1 || true
  SECONDS_OF=$(( $(date +%s) - t0 ))
  TOTAL=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)$/\1/p' "$log")
  FAILED=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$log")
  if [ -z "$TOTAL" ]; then
    echo "  ctest printed no summary; see $log"
    TOTAL=0 FAILED=1
  fi
  if [ "$FAILED" -ne 0 ]; then sed -n '/The following tests FAILED:/,$p' "$log" | sed -n '2,$p' | sed 's/^/  /'; fi
}

BAD=0
for (( r = 1; r <= ROUNDS; ++r )); do
  start_load
  run_round "$LOGS/round-$r.log" -j "$JOBS"
  stop_load
  echo "round $r of $ROUNDS: $FAILED of $TOTAL tests failed, $SECONDS_OF s, $JOBS jobs beside $CORES busy processes (log: $LOGS/round-$r.log)"
  [ "$FAILED" -eq 0 ] || BAD=$(( BAD + 1 ))
done

# The live suites, one program after the other, each with the environment ctest would give it.
t0=$(date +%s)
LIVE_FAILED=0 LIVE_PROGRAMS=0
: > "$LOGS/live.log"
while IFS=$'\t' read -r program environment; do
  [ -n "$program" ] || continue
  LIVE_PROGRAMS=$(( LIVE_PROGRAMS + 1 ))
  # shellcheck disable=SC2086 # the environment is a list of words
  if ! env $environment "$program" --gtest_filter='Live*' >> "$LOGS/live.log" 2>&1; then
    LIVE_FAILED=$(( LIVE_FAILED + 1 ))
    echo "  $program: a Live suite failed"
  fi
done < build/test/live-suites.txt
echo "live suites, alone on the unloaded machine: $LIVE_FAILED of $LIVE_PROGRAMS programs failed, $(( $(date +%s) - t0 )) s (log: $LOGS/live.log)"
[ "$LIVE_FAILED" -eq 0 ] || BAD=$(( BAD + 1 ))

if [ "$BAD" -eq 0 ]; then echo "stress: all $ROUNDS rounds passed"; else echo "stress: FAILED ($BAD runs with failures)"; exit 1; fi
