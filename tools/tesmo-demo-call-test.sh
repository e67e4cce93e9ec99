#!/usr/bin/env bash
# Runs the demo's `call` against an XMPP server of its own (tools/tesmo-demo-prosody.sh) and checks
# what it prints: both logins secure, bob's incoming call from alice, both calls answered and
# entered with their remote speaker and renderer, each side hearing the other's tone (alice 440 Hz,
# bob 1000 Hz, told apart by pitch on the speaker's output), alice's hang-up ending both (alice "ended",
# bob "participant ended"), both logouts, each side's statistics as JSON (with jq) and exit
# status 0; then a run against a server that is not there fails with status 1 and a clear error,
# and bad command lines give the usage text and status 2.
#   tools/tesmo-demo-call-test.sh <path of the built tesmo-demo>
set -uo pipefail
DEMO=${1:?usage: tesmo-demo-call-test.sh <tesmo-demo>}
. "$(dirname "$0")/tesmo-demo-prosody.sh"
command -v jq > /dev/null || { echo "FAIL: jq is not on PATH (tools/install-deps.sh installs it)"; exit 1; }
WORK=$(mktemp -d)
cleanup() { demo_prosody_stop; rm -rf "$WORK"; }
trap cleanup EXIT
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"; }
# lines <output> <side>: that side's lines without the statistics and the address-bearing ones.
lines() { sed -n "s/^$2: //p" "$1" | grep -v '^statistics: \|^waiting for a call at \|^calling \|^incoming call '; }

if ! demo_prosody_start "$WORK/server"; then
  # The server is a peer this test needs: without it the test cannot say anything.
  if [ "${CI:-}" = true ]; then echo "FAIL: no XMPP server"; exit 1; fi
  echo "SKIP: no XMPP server"; exit 0
fi
OUT=$WORK/call.txt
timeout 120 "$DEMO" call --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" --hold 1 > "$OUT" 2> "$WORK/call.err"
status=$?
expect_eq "exit status of the call" 0 "$status"
expect_eq "alice's steps" "login result 0 (secure)
logged in as alice@localhost
call created (result 0)
call answered (result 0)
in the call: 1 remote speaker(s), 1 remote renderer(s)
heard bob's tone
holding the call for 1 s
hanging up
call ended (reason 0)
logged out (reason 0)
done" "$(lines "$OUT" alice)"
expect_eq "bob's steps" "login result 0 (secure)
logged in as bob@localhost
call answered (result 0)
accepted
in the call: 1 remote speaker(s), 1 remote renderer(s)
heard alice's tone
call ended (reason 5)
logged out (reason 0)
done" "$(lines "$OUT" bob)"
BOB=$(sed -n 's/^bob: waiting for a call at //p' "$OUT")
case "$BOB" in bob@localhost/?*) ;; *) fail "bob's full address: [$BOB]" ;; esac
expect_eq "alice calls bob's full address" "$BOB" "$(sed -n 's/^alice: calling //p' "$OUT")"
grep -q '^bob: incoming call .' "$OUT" || fail "bob is told of the incoming call"
for side in alice bob; do
  sed -n "s/^$side: statistics: //p" "$OUT" > "$WORK/$side.json"
  jq -e '(.libraryVersion == "4.1.14.10") and (.id | length > 0) and (.userStats | type == "array")' "$WORK/$side.json" > /dev/null ||
    fail "$side's statistics are JSON: $(head -c 300 "$WORK/$side.json")"
done
expect_eq "the last line" "call: done" "$(tail -1 "$OUT")"
grep -q 'Sanitizer\|runtime error' "$WORK/call.err" && fail "sanitizer reports: $(grep -m5 'Sanitizer\|runtime error' "$WORK/call.err")"
[ "$FAILED" -eq 0 ] || { echo "--- output"; cat "$OUT"; echo "--- errors"; tail -40 "$WORK/call.err"; }

# No server at the port: both logins fail, each says so, the run ends with status 1.
demo_prosody_stop
PORT=$(demo_free_port)
timeout 120 "$DEMO" call --host localhost --port "$PORT" --ca "$DEMO_PROSODY_CA" > "$OUT" 2> /dev/null
expect_eq "exit status without a server" 1 "$?"
for side in alice bob; do
  grep -q "^$side: error: the login to localhost:$PORT failed\$" "$OUT" || fail "$side names the failed login: $(cat "$OUT")"
done
expect_eq "the last line without a server" "call: failed" "$(tail -1 "$OUT")"

# Bad command lines: the usage text and status 2, before anything runs.
while IFS='|' read -r what args message; do
  # shellcheck disable=SC2086
  err=$("$DEMO" call $args 2>&1 > /dev/null); status=$?
  expect_eq "exit status of $what" 2 "$status"
  case "$err" in *"$message"*"usage: tesmo-demo call"*) ;; *) fail "$what: [$err]" ;; esac
done <<'EOF2'
no server|--port 5222 --ca x|the call needs --host, --port and --ca
no CA file|--host localhost --port 5222|the call needs --host, --port and --ca
an unknown option|--host localhost --port 5222 --ca x --video|unknown option
an option without a value|--host localhost --port|an option without its value
port 0|--host localhost --port 0 --ca x|the port is a number from 1 to 65535
a hold too long|--host localhost --port 5222 --ca x --hold 31|the hold is a number of seconds from 0 to 30
EOF2

[ "$FAILED" -eq 0 ] && echo "tesmo-demo call: all checks passed"
exit "$FAILED"
