#!/usr/bin/env bash
# Runs the demo's `info` and checks what it prints: the version texts, the interfaces with their
# addresses, the identifier and the statistics JSON (with jq: the system's name, the interfaces
# with addresses); the experimental options; the log file; and the refusals of bad command lines.
#   tools/tesmo-demo-test.sh <path of the built tesmo-demo>
set -uo pipefail
DEMO=${1:?usage: tesmo-demo-test.sh <tesmo-demo>}
for tool in jq; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not on PATH (tools/install-deps.sh installs it)"; exit 1; }
done
WORK=$(mktemp -d)
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
# expect_eq <what> <expected> <actual>
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"; }
# section <output file> <heading>: the indented lines below a heading, without their indent.
section() { awk -v h="$2:" '$0 == h { on = 1; next } /^[^ ]/ { on = 0 } on { sub(/^  /, ""); print }' "$1"; }
# value <output file> <name>: what follows "<name>: " on its line.
value() { sed -n "s/^$2: //p" "$1"; }

# The plain run.
OUT=$WORK/info.txt
"$DEMO" info > "$OUT" 2> "$WORK/info.err"; status=$?
expect_eq "exit status of info" 0 "$status"
expect_eq "version" "4.1.14.10" "$(value "$OUT" version)"
expect_eq "build tag" "RELEASE_4_1_14_10" "$(value "$OUT" 'build tag')"
expect_eq "signalling interface" "any" "$(value "$OUT" 'signaling interface')"
section "$OUT" interfaces | grep -q '^lo LOOPBACK IPv4 127\.0\.0\.1:0 up$' ||
  fail "the loopback interface is listed: $(section "$OUT" interfaces)"
ID=$(value "$OUT" 'endpoint id')
[ -n "$ID" ] || fail "the endpoint has an identifier"
STATS=$WORK/stats.json
value "$OUT" statistics > "$STATS"
jq -e . "$STATS" > /dev/null || fail "the statistics are JSON: $(cat "$STATS")"
# Members are written in the JSON tree's own order; the set is what counts.
expect_eq "statistics members" \
  "applicationTag buildTag id libraryVersion localCameraStats localMicrophoneStats localMonitorStats localRendererStats localSpeakerStats localWindowShareStats networkInterfaceStats osName osVersion processorBrand processorLogicalCores processorModel processorPhysicalCores processorSpeed timeStamp userStats" \
  "$(jq -r 'keys | join(" ")' "$STATS")"
expect_eq "statistics of the endpoint" "$ID|4.1.14.10|RELEASE_4_1_14_10|" \
  "$(jq -r '[.id, .libraryVersion, .buildTag, .applicationTag] | join("|")' "$STATS")"
expect_eq "the empty lists of a headless endpoint without users" "0 0 0 0 0 0 0" \
  "$(jq -r '[.localCameraStats, .localMicrophoneStats, .localMonitorStats, .localRendererStats, .localSpeakerStats, .localWindowShareStats, .userStats] | map(length) | join(" ")' "$STATS")"
# Each address of an interface is an entry of its own, told apart by its address (hashed as the
# log hashes addresses).
jq -e '.networkInterfaceStats | any(.name == "lo" and .type == "LOOPBACK" and .isUp == true and (.address | length > 0))' \
  "$STATS" > /dev/null || fail "the statistics name the loopback interface: $(jq -c .networkInterfaceStats "$STATS")"
jq -e '.networkInterfaceStats | (map(.address) | unique | length) == length' "$STATS" > /dev/null ||
  fail "the interface entries have addresses of their own: $(jq -c .networkInterfaceStats "$STATS")"
expect_eq "the system's name" "$(uname -s)" "$(jq -r .osName "$STATS")"
jq -e '(.timeStamp | test("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}$")) and (.processorLogicalCores >= 1)' \
  "$STATS" > /dev/null || fail "time stamp and processor: $(jq -c '[.timeStamp, .processorLogicalCores]' "$STATS")"
# The same identifier on the next run: it is this device's.
expect_eq "identifier of a second run" "$ID" "$("$DEMO" info 2> /dev/null | sed -n 's/^endpoint id: //p')"

# Experimental options are taken; options that are no JSON are refused (below).
"$DEMO" info --experimental '%7B%7D' > /dev/null 2>&1
expect_eq "exit status with percent-encoded empty options" 0 "$?"

# The log file holds the INFO records of the run.
LOG=$WORK/demo.log
"$DEMO" info --log-file "$LOG" > /dev/null 2>&1; status=$?
expect_eq "exit status with a log file" 0 "$status"
grep -q 'INFO: TesmoClient: .*TesmoEndpointNetworkInterfaceAdded: lo ' "$LOG" 2> /dev/null ||
  fail "the log file holds the endpoint's INFO records: $(head -5 "$LOG" 2> /dev/null)"

# Bad command lines: the usage text and status 2, before anything is built.
while IFS='|' read -r what args message; do
  # shellcheck disable=SC2086
  err=$("$DEMO" $args 2>&1 > /dev/null); status=$?
  expect_eq "exit status of $what" 2 "$status"
  case "$err" in *"$message"*"usage: tesmo-demo info"*) ;; *) fail "$what: [$err]" ;; esac
done <<'EOF'
no command||no command
another command|list|unknown command
an unknown option|info --verbose|unknown option
an option without a value|info --log-file|an option without its value
an option of an earlier version|info --debug-port 8080|unknown option
EOF
# Asked for, the usage goes to stdout with status 0 and nothing is built.
while IFS='|' read -r args first; do
  # shellcheck disable=SC2086
  out=$("$DEMO" $args 2> "$WORK/help.err"); status=$?
  expect_eq "exit status of $args" 0 "$status"
  expect_eq "stderr of $args" "" "$(cat "$WORK/help.err")"
  case "$out" in "usage: tesmo-demo $first"*"--host H --port N --ca FILE"*) ;; *) fail "usage of $args: [$out]" ;; esac
done <<'EOF2'
--help|info
-h|info
help|info
info --help|info
call --help|call
call --host h --help|call
EOF2
err=$("$DEMO" info --experimental '{"VP9"' 2>&1 > /dev/null); status=$?
expect_eq "exit status of options that are no JSON" 2 "$status"
case "$err" in *"the experimental options are not JSON"*) ;; *) fail "options that are no JSON: [$err]" ;; esac

[ "$FAILED" -eq 0 ] && echo "tesmo-demo info: all checks passed"
exit "$FAILED"
