#!/usr/bin/env bash
# Teardown in every order, on the installed tree, under load: tools/tesmo-teardown.cpp built
# through pkg-config against an installed prefix, run once per process (a crash or a hang is
# counted, and the next run goes on) against a Prosody of its own (tools/tesmo-demo-prosody.sh),
# beside busy processes, and a table of each order's outcomes.
#   tools/teardown-stress.sh (--build DIR [--libdir lib] | --prefix DIR) [options]
#     --build DIR      installs that build tree into the work folder first
#     --prefix DIR     an installed tree instead
#     --work DIR       the work folder (a fresh temporary one otherwise; kept when given)
#     --cxx CXX        the compiler (c++); TESMO_EXTRA_CFLAGS is added to its flags (the
#                      sanitizers' flags for a sanitized tree)
#     --runs N         runs of each order (20)        --jobs J    runs at once (1)
#     --load N         busy processes beside (as many as cores)
#     --orders "..."   the orders (all eight)         --seed S    the first run's seed (random)
#     --hold MS        hostile-peer: the endpoint held up to MS after the user went (4000)
#     --bound S        one run's bound, past which it is a hang and its stacks are printed (120)
#     --short          the test command's form: 3 runs of each order, 2 busy processes, 1000 ms hold
# The outcomes of a run: clean; unreached (a login or call failed first, so the moment was not
# reached; the teardown still ran); and the failures: crash (a fatal signal), hang (past the
# bound), sanitizer (a sanitizer's report), alive (a log ERROR record of an object still alive or
# a service not let go), late (an application callback after the last uninitialise returned),
# threads (a thread left after it), other (any other exit). The run fails when any run failed, or
# when every run of an order was unreached; without a server it is skipped (77; under CI=true it
# fails). Each failed run's output is kept in the work folder's runs/; the first lines of its
# stack (the run's own gdb dump or the sanitizer's report) are printed below the table.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD= LIBDIR=lib PREFIX= WORK= CXX_=${CXX:-c++} RUNS=20 JOBS=1 LOAD=$(nproc) ORDERS= SEED= HOLD=4000 BOUND=120
ALL_ORDERS="endpoint-first users-first calls-first mid-login mid-ice mid-media websocket-starttls hostile-peer"
usage() { sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --libdir) LIBDIR=$2; shift 2 ;;
    --prefix) PREFIX=$2; shift 2 ;;
    --work) WORK=$2; shift 2 ;;
    --cxx) CXX_=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --jobs) JOBS=$2; shift 2 ;;
    --load) LOAD=$2; shift 2 ;;
    --orders) ORDERS=$2; shift 2 ;;
    --seed) SEED=$2; shift 2 ;;
    --hold) HOLD=$2; shift 2 ;;
    --bound) BOUND=$2; shift 2 ;;
    --short) RUNS=3 LOAD=2 HOLD=1000; shift ;;
    *) usage ;;
  esac
done
for n in "$RUNS" "$JOBS" "$LOAD" "$HOLD" "$BOUND"; do case "$n" in '' | *[!0-9]*) usage ;; esac; done
[ -n "$BUILD" ] || [ -n "$PREFIX" ] || usage
ORDERS=${ORDERS:-$ALL_ORDERS}
SEED=${SEED:-$(( (RANDOM << 15) | RANDOM ))}
KEEP=1
if [ -z "$WORK" ]; then WORK=$(mktemp -d); KEEP=; fi
rm -rf "$WORK/runs" "$WORK/server"
mkdir -p "$WORK/runs"

# The sanitizers' settings of the project's tests (kept when already set).
. "$HERE/test-env.sh"
. "$HERE/tesmo-demo-prosody.sh"
BUSY=()
stop_load() {
  local p
  for p in "${BUSY[@]}"; do kill "$p" 2> /dev/null || true; done
  for p in "${BUSY[@]}"; do wait "$p" 2> /dev/null || true; done
  BUSY=()
}
cleanup() { stop_load; demo_prosody_stop; [ -n "$KEEP" ] || rm -rf "$WORK"; }
trap cleanup EXIT

if [ -n "$BUILD" ]; then
  PREFIX=$WORK/prefix
  rm -rf "$PREFIX"
  cmake --install "$BUILD" --prefix "$PREFIX" > "$WORK/install.log" || { echo "FAIL: the install failed"; cat "$WORK/install.log"; exit 1; }
fi
export PKG_CONFIG_PATH="$PREFIX/$LIBDIR/pkgconfig"
unset PKG_CONFIG_LIBDIR LD_LIBRARY_PATH
PROGRAM=$WORK/tesmo-teardown
flags="${TESMO_EXTRA_CFLAGS:-} $(pkg-config --cflags --libs tesmoclient)" || { echo "FAIL: pkg-config does not find tesmoclient in $PREFIX"; exit 1; }
echo "$CXX_ -std=c++17 -Wall -Wextra -Werror tesmo-teardown.cpp $flags"
# shellcheck disable=SC2086 # the flags are a list of words
"$CXX_" -std=c++17 -O1 -g -Wall -Wextra -Werror "$HERE/tesmo-teardown.cpp" $flags -o "$PROGRAM" 2> "$WORK/build.log" ||
  { cat "$WORK/build.log"; exit 1; }
if [ -s "$WORK/build.log" ]; then cat "$WORK/build.log"; exit 1; fi

if ! demo_prosody_start "$WORK/server"; then
  if [ "${CI:-}" = true ]; then echo "FAIL: no XMPP server"; exit 1; fi
  echo "SKIP: no XMPP server"; exit 77
fi
for (( i = 0; i < LOAD; ++i )); do
  bash -c 'while :; do :; done' &
  BUSY+=($!)
done

# run_one <order> <index>: one run in its own process; its outcome in runs/<order>-<index>.outcome.
run_one() {
  local order=$1 i=$2 base=$WORK/runs/$1-$2 status=0 outcome
  timeout -s KILL $(( BOUND + 90 )) "$PROGRAM" --order "$order" --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" \
    --seed $(( SEED + i )) --bound "$BOUND" --peer-script "$HERE/teardown_hostile_peer.py" --hostile-hold "$HOLD" \
    > "$base.out" 2> "$base.err" < /dev/null || status=$?
  if grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:\|WARNING: ThreadSanitizer' "$base.err"; then outcome=sanitizer
  elif grep -q '^crash: signal' "$base.err"; then outcome=crash
  else
    case "$status" in
      0) outcome=clean ;;
      4) outcome=unreached ;;
      5 | 137) outcome=hang ;;
      3) if grep -q '^fault: log ERROR' "$base.out"; then outcome=alive
         elif grep -q '^fault: .*callbacks after the last uninitialise' "$base.out"; then outcome=late
         elif grep -q '^fault: threads left' "$base.out"; then outcome=threads
         else outcome=other; fi ;;
      *) if [ "$status" -gt 128 ]; then outcome=crash; else outcome=other; fi ;;
    esac
  fi
  echo "$outcome $status" > "$base.outcome"
}

OUTCOMES="clean unreached crash hang sanitizer alive late threads other"
t0=$(date +%s)
load0=$(cut -d' ' -f1 /proc/loadavg)
# At most JOBS runs at once (the server and the busy processes are jobs of this shell too, so the
# runs are counted by their own process ids).
RUNNING=()
reap() {
  local p left=()
  for p in "${RUNNING[@]}"; do
    if kill -0 "$p" 2> /dev/null; then left+=("$p"); else wait "$p" 2> /dev/null || true; fi
  done
  RUNNING=("${left[@]}")
}
for order in $ORDERS; do
  for (( i = 1; i <= RUNS; ++i )); do
    while reap; [ "${#RUNNING[@]}" -ge "$JOBS" ]; do sleep 0.1; done
    run_one "$order" "$i" &
    RUNNING+=($!)
  done
done
while reap; [ "${#RUNNING[@]}" -gt 0 ]; do sleep 0.1; done
load1=$(cut -d' ' -f1 /proc/loadavg)
stop_load
seconds=$(( $(date +%s) - t0 ))

# The table: one row per order, one column per outcome.
BAD=0
{
  printf '%-20s %5s' order runs
  for o in $OUTCOMES; do printf ' %9s' "$o"; done
  printf '\n'
  for order in $ORDERS; do
    printf '%-20s %5s' "$order" "$RUNS"
    for o in $OUTCOMES; do printf ' %9s' "$(cat "$WORK/runs/$order"-*.outcome 2> /dev/null | grep -c "^$o ")"; done
    printf '\n'
  done
} | tee "$WORK/table.txt"
echo "$(( $(wc -w <<< "$ORDERS") * RUNS )) runs in $seconds s, $JOBS at once, beside $LOAD busy processes on $(nproc) cores" \
     "(load average $load0 at the start, $load1 at the end); seeds from $SEED; program: $PROGRAM"
for order in $ORDERS; do
  unreached=$(cat "$WORK/runs/$order"-*.outcome 2> /dev/null | grep -c '^unreached ')
  if [ "$unreached" -ge "$RUNS" ]; then
    BAD=1
    echo "FAIL: no run of $order reached its moment; the first said: $(grep -m1 -h '^unreached' "$WORK/runs/$order"-1.out)"
  fi
done
for f in "$WORK"/runs/*.outcome; do
  read -r outcome status < "$f"
  case "$outcome" in clean | unreached) continue ;; esac
  BAD=1
  base=${f%.outcome}
  echo "--- $(basename "$base"): $outcome (exit $status): $(grep -h -m1 '^run:' "$base.out")"
  grep -h '^fault:' "$base.out" | head -5
  # The stack: the sanitizer's report or the run's own dump (the threads that were not waiting).
  if [ "$outcome" = sanitizer ]; then
    grep -A30 -m1 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$base.err" | head -40
  elif grep -q '^crash:\|^hang:' "$base.err"; then
    sed -n '/^crash:\|^hang:/,$p' "$base.err" | grep -v '^I/tesmo-sdk' | head -60
  fi
done
[ "$BAD" -eq 0 ] || KEEP=1
if [ -n "$KEEP" ]; then echo "runs kept in $WORK/runs"; fi
if [ "$BAD" -eq 0 ]; then echo "teardown in every order: no failure"; else echo "teardown in every order: FAILED"; fi
exit "$BAD"
