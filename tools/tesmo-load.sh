#!/usr/bin/env bash
# Load and soak runs of bench/tesmo-load through an XMPP server of their own (the demo's Prosody
# of tools/tesmo-demo-prosody.sh, with a room service and the load's accounts added).
#   tools/tesmo-load.sh <tesmo-load> soak [MINUTES (60)] [OUT DIR]
#       the soak: alice and bob in one audio and video call, a new call every 5 minutes, a new
#       login every 15, a sample every 30 s; its table (soak.tsv) and plot (soak.png) in OUT DIR
#   tools/tesmo-load.sh <tesmo-load> load [N ... (10 50 200)]
#       N users in one process, in ten rooms, with presence and chat, then 20 audio calls at once
#   tools/tesmo-load.sh <tesmo-load> procs [PROCESSES (20)] [HOLD (20)]
#       PROCESSES processes of one user each, in pairs, each pair in one audio call
#   tools/tesmo-load.sh <tesmo-load> refuse
#       loads past the server's and the library's bounds
#   tools/tesmo-load.sh <tesmo-load> calls [PAIRS (10)] [ROUNDS (300)] [PAUSE MS (0)]
#       PAIRS pairs of users logged in all along, each calling ROUNDS times as fast as the API
#       allows: the heap per call against its bound, the log's ERROR and WARNING records
#   tools/tesmo-load.sh <tesmo-load> churn [USERS (20)] [MINUTES (10)]
#       USERS users logging in and out: a heap row a minute, the growth and what stays once the
#       users are gone against their bounds, the log's ERROR and WARNING records
#   tools/tesmo-load.sh <tesmo-load> short
#       the short form of each (bounded to about a minute in all), as the tests run it; it fails
#       when a run fails or crashes
# Runs go under `taskset -c ${TESMO_LOAD_CPUS:-4-14}`. Prosody's own bounds: mod_limits (the
# per-connection rate limits) is not loaded, so many logins from 127.0.0.1 are not throttled;
# the process's descriptor limit is raised for the server (ulimit -n) before it starts.
set -uo pipefail
LOAD=${1:?usage: tesmo-load.sh <tesmo-load> soak|load|procs|refuse|short [arguments]}
WHAT=${2:-short}
shift 2 2> /dev/null || shift $#
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
CPUS=${TESMO_LOAD_CPUS:-4-14}
. "$HERE/tesmo-demo-prosody.sh"

# The demo's server configuration, with the room service the load's rooms are made on (with the
# test module that gives it the multimedia conference identity the library looks for).
eval "$(declare -f demo_prosody_config | sed '1s/^demo_prosody_config/load_base_config/')"
demo_prosody_config() {
  load_base_config "$@"
  # Global settings stand before the first host.
  sed -i "s|^VirtualHost |plugin_paths = { \"$ROOT/tests/fixtures/xmpp/prosody-modules\" }\n&|" "$1/prosody.cfg.lua"
  # The server's login limit, for the refusals: LOAD_THROTTLE logins from one address a minute.
  if [ -n "${LOAD_THROTTLE:-}" ]; then
    sed -i -e 's|"posix" }|"posix"; "c2s_conn_throttle" }|' \
      -e "s|^VirtualHost |cthrottler_logins_count = $LOAD_THROTTLE\ncthrottler_time = 60\n&|" "$1/prosody.cfg.lua"
  fi
  cat >> "$1/prosody.cfg.lua" <<EOF
Component "conference.localhost" "muc"
  modules_enabled = { "muc_unique"; "test_muc_identity"; "ping" }
  restrict_room_creation = false
  max_history_messages = 0
EOF
}

# Accounts PREFIX1 ... PREFIXN (password "pw-" and the name), written straight into the server's
# internal storage, as its own registration writes them (many prosodyctl runs would take minutes).
load_accounts() {
  local prefix=$1 n=$2 i
  mkdir -p "$WORK/server/localhost/accounts"
  for i in $(seq "$n"); do
    printf 'return {\n\t["password"] = "pw-%s%s";\n};\n' "$prefix" "$i" > "$WORK/server/localhost/accounts/$prefix$i.dat"
  done
}

WORK=$(mktemp -d)
# TESMO_LOAD_KEEP=1 keeps the run's folder (server log, each program's output) and says where.
trap 'demo_prosody_stop; if [ -n "${TESMO_LOAD_KEEP:-}" ]; then echo "kept: $WORK" >&2; else rm -rf "$WORK"; fi' EXIT
# Many calls take many descriptors: the soft limit goes up to the hard one.
ulimit -n "$(ulimit -Hn)" 2> /dev/null || true
start_server() {
  demo_prosody_start "$WORK/server" || exit 1
  echo "server: 127.0.0.1:$DEMO_PROSODY_PORT"
}
run() { taskset -c "$CPUS" "$LOAD" "$@" --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA"; }

soak() {
  local minutes=$1 out=$2 call_every=${3:-300} relogin_every=${4:-900} sample_every=${5:-30}
  mkdir -p "$out"
  run soak --minutes "$minutes" --call-every "$call_every" --relogin-every "$relogin_every" --sample-every "$sample_every" \
    --out "$out/soak.tsv" 2> "$out/soak.err" | tee "$out/soak.txt"
  local status=${PIPESTATUS[0]}
  if [ -s "$out/soak.tsv" ]; then
    /usr/bin/python3 "$HERE/tesmo_load_plot.py" "$out/soak.tsv" "$out/soak.png" || echo "soak: no plot (python3-matplotlib)" >&2
  fi
  return "$status"
}

# One process, N users: a table row per N.
LOAD_HEADER="users logins failed login_ms_median login_ms_slowest peak_MB KB_per_login KB_per_user_in_room fds_per_user threads_before threads_after chat_missing calls_held calls_clean cores_calls cores_per_call MB_in_calls"
load_run() {
  local n=$1 calls=${2:-20} hold=${3:-10} messages=${4:-5} out=$WORK/load-$1.txt
  run load --users "$n" --rooms 10 --messages "$messages" --calls "$calls" --hold "$hold" > "$out" 2> "$out.err"
  local status=$?
  grep -v '^row' "$out"
  [ "$status" -eq 0 ] || echo "load: N=$n failed with status $status ($(grep -m3 '^fault\|signal\|ERROR' "$out.err" | head -3))" >&2
  grep '^row' "$out" | cut -f2- >> "$WORK/load-rows.txt"
  return "$status"
}
load_table() {
  { echo "$LOAD_HEADER"; tr '\t' ' ' < "$WORK/load-rows.txt"; } | column -t
}

# PROCESSES processes of one user each (PREFIX1 ... PREFIXn), in pairs (1 calls 2, 3 calls 4 ...).
PROCS_HEADER="user login_ms KB_before KB_logged_in KB_for_login fds_before fds_logged_in threads held clean cores_in_call KB_in_call fds_in_call peak_KB threads_in_call"
procs_run() {
  local n=$1 hold=$2 prefix=$3 i pids=() status=0
  mkdir -p "$WORK/procs"
  for i in $(seq "$n"); do
    local peer=$((i % 2 == 1 ? i + 1 : i - 1))
    run peer --user "$prefix$i" --peer "$prefix$peer" --dir "$WORK/procs" --hold "$hold" > "$WORK/procs/$i.out" 2> "$WORK/procs/$i.err" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { status=1; echo "procs: process $((i + 1)) failed: $(grep -m2 '^fault\|faults\|signal' "$WORK/procs/$((i + 1)).out" "$WORK/procs/$((i + 1)).err" | head -2)" >&2; }
  done
  { echo "$PROCS_HEADER"; for i in $(seq "$n"); do grep '^row' "$WORK/procs/$i.out" | cut -f2- | tr '\t' ' '; done; } | column -t
  awk -F'\t' '$1 == "row" { n++; cores += $12; kb += $13; fds += $14; login += $3 } END { if (n) printf "procs: %d processes reported; per process: %.0f ms login, %.3f cores in the call, %.1f MB, %.1f descriptors in the call\n", n, login / n, cores / n, kb / n / 1024, fds / n }' "$WORK"/procs/*.out
  return "$status"
}

# Loads past the bounds: logins against a server that admits LOAD_THROTTLE logins a minute from
# one address (Prosody's c2s_conn_throttle; it counts a login's streams, so about half that many
# get in), then, against a server without that limit, many calls at once and a burst of messages.
refuse_run() {
  local users=$1 calls=$2 burst=$3 callers=$4 status=0 s=0
  export LOAD_THROTTLE=${LOAD_THROTTLE:-10}
  start_server
  load_accounts ref "$users"
  run refuse --prefix ref --users "$users" --calls 0 --burst 0 > "$WORK/refuse.txt" 2> "$WORK/refuse.err" || status=$?
  grep -c 'Exceeded login count' "$WORK/server/prosody.log" | sed 's/^/refuse: logins the server refused (its log): /' >> "$WORK/refuse.txt"
  demo_prosody_stop
  unset LOAD_THROTTLE
  start_server
  load_accounts many "$callers"
  s=0
  run refuse --prefix many --users "$callers" --calls "$calls" --burst "$burst" >> "$WORK/refuse.txt" 2>> "$WORK/refuse.err" || s=$?
  [ "$s" -gt "$status" ] && status=$s
  demo_prosody_stop
  grep -v '^row' "$WORK/refuse.txt"
  if [ "$status" -gt 1 ]; then echo "refuse: a process ended with status $status: $(grep -m3 'signal\|Sanitizer\|Assert' "$WORK/refuse.err")" >&2; fi
  if grep -q 'Too many open sockets' "$WORK/refuse.err"; then
    echo "refuse: the process ran out of descriptors: $(grep -c 'Accept failed. Too many open sockets' "$WORK/refuse.err") failed accepts logged"
  fi
  return "$status"
}

# The short form of each run, as the tests run it: it fails when a run fails, crashes or reports a
# fault, or when the server's limit refused no login.
short() {
  local failed=0 out
  check() { if [ "$1" -ne 0 ]; then echo "FAIL: $2 (status $1)"; failed=1; else echo "ok: $2"; fi; }
  # The server is a peer these runs need: without it they cannot say anything.
  if ! demo_prosody_start "$WORK/server"; then
    if [ "${CI:-}" = true ]; then echo "FAIL: no XMPP server"; return 1; fi
    echo "SKIP: no XMPP server"
    return 0
  fi
  load_accounts user 10
  load_accounts proc 4
  echo "== soak (24 s: a new call every 8 s, a new login every 16 s)"
  soak 0.4 "$WORK/soak" 8 16 3 > "$WORK/soak.out"
  local s=$?
  cat "$WORK/soak.out"
  grep -q '^soak: [0-9]* calls, \([0-9]*\) ended cleanly' "$WORK/soak.out" || s=1
  [ -s "$WORK/soak/soak.tsv" ] && [ "$(wc -l < "$WORK/soak/soak.tsv")" -ge 5 ] || { echo "the soak's table has too few samples"; s=1; }
  check "$s" "soak"
  echo "== load (10 users, 5 calls)"
  : > "$WORK/load-rows.txt"
  load_run 10 5 2 2
  check $? "load in one process"
  load_table
  echo "== calls between processes (4 processes, 2 calls)"
  procs_run 4 2 proc
  check $? "calls between processes"
  demo_prosody_stop
  echo "== refusals (a server that admits five logins a minute from one address)"
  LOAD_THROTTLE=10 refuse_run 12 3 100 6 > "$WORK/refuse.out"
  s=$?
  cat "$WORK/refuse.out"
  grep -q '^refuse: 12 logins at once: OK [1-9][0-9]*; .*[A-Za-z]* [1-9]' "$WORK/refuse.out" || { echo "the server's limit refused no login, or admitted none"; s=1; }
  check "$s" "refusals"
  [ "$failed" -eq 0 ] && echo "load and soak, short: all passed" || echo "load and soak, short: failed"
  return "$failed"
}

case "$WHAT" in
  short)
    short
    exit $?
    ;;
  refuse)
    refuse_run "${1:-12}" "${2:-60}" "${3:-400}" "${4:-130}"
    exit $?
    ;;
  load)
    start_server
    [ $# -gt 0 ] || set -- 10 50 200
    max=0; for n in "$@"; do [ "$n" -gt "$max" ] && max=$n; done
    load_accounts user "$max"
    : > "$WORK/load-rows.txt"
    status=0
    for n in "$@"; do load_run "$n" || status=1; done
    load_table
    exit "$status"
    ;;
  procs)
    start_server
    n=${1:-20}
    load_accounts proc "$n"
    procs_run "$n" "${2:-20}" proc
    exit $?
    ;;
  calls)
    start_server
    load_accounts pair "$((2 * ${1:-10}))"
    run calls --prefix pair --pairs "${1:-10}" --rounds "${2:-300}" --pause "${3:-0}" 2> "$WORK/calls.err"
    status=$?
    [ "$status" -gt 1 ] && echo "calls: the process ended with status $status: $(grep -m3 'signal\|Sanitizer\|Assert' "$WORK/calls.err")" >&2
    exit "$status"
    ;;
  churn)
    start_server
    load_accounts churn "${1:-20}"
    run churn --prefix churn --users "${1:-20}" --minutes "${2:-10}" 2> "$WORK/churn.err"
    status=$?
    [ "$status" -gt 1 ] && echo "churn: the process ended with status $status: $(grep -m3 'signal\|Sanitizer\|Assert' "$WORK/churn.err")" >&2
    exit "$status"
    ;;
  soak)
    start_server
    soak "${1:-60}" "${2:-$PWD/soak-out}" "${3:-300}" "${4:-900}" "${5:-30}"
    ;;
  *)
    echo "tesmo-load.sh: unknown run $WHAT" >&2
    exit 2
    ;;
esac
