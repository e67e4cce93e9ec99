#!/usr/bin/env bash
# Runs the demo's `info` and checks what it prints: the version texts, both codec lists in order,
# the interfaces, the identifier and the statistics JSON (with jq); the cut lists of the
# experimental "VP9" member; the log file; the debug log server through curl; and the refusals
# of bad command lines.
#   tools/tesmo-demo-test.sh <path of the built tesmo-demo>
set -uo pipefail
DEMO=${1:?usage: tesmo-demo-test.sh <tesmo-demo>}
for tool in jq curl python3; do
  command -v "$tool" > /dev/null || { echo "FAIL: $tool is not on PATH (tools/install-deps.sh installs it)"; exit 1; }
done
WORK=$(mktemp -d)
SERVER=
cleanup() {
  if [ -n "$SERVER" ]; then kill -KILL "$SERVER" 2> /dev/null; wait "$SERVER" 2> /dev/null; fi
  rm -rf "$WORK"
}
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
expect_eq "video codecs" "H264-SVC/90000 profile=$(section "$OUT" 'video codecs' | sed -n '1s/.*profile=//p')
preVP9/90000
VP8/90000
H264/90000 profile=$(section "$OUT" 'video codecs' | sed -n '4s/.*profile=//p')" "$(section "$OUT" 'video codecs')"
section "$OUT" 'video codecs' | sed -n '1p;4p' | grep -qv ' profile=[0-9]* level=[0-9]*$' &&
  fail "the H.264 entries name their profile and level: $(section "$OUT" 'video codecs')"
expect_eq "audio codecs" "OPUS/48000/2
OPUS/48000/1
SPEEX/32000/1 with RED
SPEEX/32000/1
SPEEX/16000/1 with RED
SPEEX/16000/1
PCMU/8000/1" "$(section "$OUT" 'audio codecs')"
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
jq -e '.networkInterfaceStats | any(.name == "lo" and .type == "LOOPBACK" and .isUp == true)' "$STATS" > /dev/null ||
  fail "the statistics name the loopback interface: $(jq -c .networkInterfaceStats "$STATS")"
jq -e '(.timeStamp | test("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}$")) and (.processorLogicalCores >= 1)' \
  "$STATS" > /dev/null || fail "time stamp and processor: $(jq -c '[.timeStamp, .processorLogicalCores]' "$STATS")"
# The same identifier on the next run: it is this device's.
expect_eq "identifier of a second run" "$ID" "$("$DEMO" info 2> /dev/null | sed -n 's/^endpoint id: //p')"

# The experimental "VP9" member cuts both lists; options that are no JSON are refused.
OUT=$WORK/vp9.txt
"$DEMO" info --experimental '{"VP9":false}' > "$OUT" 2> /dev/null; status=$?
expect_eq "exit status with the VP9 member" 0 "$status"
expect_eq "video codecs with the VP9 member" "preVP9/90000" "$(section "$OUT" 'video codecs')"
expect_eq "audio codecs with the VP9 member" "OPUS/48000/2" "$(section "$OUT" 'audio codecs')"
"$DEMO" info --experimental '%7B%7D' > "$OUT" 2> /dev/null
expect_eq "percent-encoded empty options keep every video codec" 4 "$(section "$OUT" 'video codecs' | wc -l)"

# The log file holds the INFO records of the run.
LOG=$WORK/demo.log
"$DEMO" info --log-file "$LOG" > /dev/null 2>&1; status=$?
expect_eq "exit status with a log file" 0 "$status"
grep -q 'TesmoEndpointGetAudioVideoCodecPreference' "$LOG" 2> /dev/null ||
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
port 0|info --debug-port 0|the debug port is a number from 1 to 65535
a port past 65535|info --debug-port 65536|the debug port is a number from 1 to 65535
a port that is no number|info --debug-port 80x|the debug port is a number from 1 to 65535
EOF
err=$("$DEMO" info --experimental '{"VP9"' 2>&1 > /dev/null); status=$?
expect_eq "exit status of options that are no JSON" 2 "$status"
case "$err" in *"the experimental options are not JSON"*) ;; *) fail "options that are no JSON: [$err]" ;; esac

# The debug log server: up until interrupted, it answers curl with the run's records.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
OUT=$WORK/debug.txt
READY=
for _ in 1 2 3; do # another program may take the free port first
  PORT=$(free_port)
  "$DEMO" info --debug-port "$PORT" > "$OUT" 2> "$WORK/debug.err" &
  SERVER=$!
  # Bounded wait for its readiness line (or its end, when the port was taken).
  for _ in $(seq 600); do
    grep -q '^debug log server: ' "$OUT" && { READY=1; break; }
    kill -0 "$SERVER" 2> /dev/null || break
    sleep 0.05
  done
  [ -n "$READY" ] && break
  wait "$SERVER" 2> /dev/null; SERVER=
done
if [ -z "$READY" ]; then
  fail "the debug log server came up: $(cat "$WORK/debug.err")"
else
  expect_eq "the server's address" "http://127.0.0.1:$PORT/logRecords (interrupt to end)" "$(value "$OUT" 'debug log server')"
  BODY=$WORK/records.json
  curl -s --max-time 20 -o "$BODY" -w '%{http_code} %{content_type}' "http://127.0.0.1:$PORT/logRecords" > "$WORK/code"
  expect_eq "status and type of /logRecords" "200 application/json" "$(cat "$WORK/code")"
  jq -e '.index == 0 and (.records | any(.categoryName == "TesmoClient" and .level == "ZEL_LOGLEVEL_INFO" and
        (.message | startswith("TesmoEndpointGetAudioVideoCodecPreference"))))' "$BODY" > /dev/null ||
    fail "the records hold the endpoint's INFO records: $(head -c 600 "$BODY")"
  NEXT=$(jq -r .nextIndex "$BODY")
  curl -s --max-time 20 -o "$BODY" "http://127.0.0.1:$PORT/logRecords?index=$NEXT&callback=show"
  case "$(cat "$BODY")" in "show({"*"})") ;; *) fail "a JSONP answer: $(head -c 300 "$BODY")" ;; esac
  sed 's/^show(//; s/)$//' "$BODY" | jq -e --argjson next "$NEXT" '.index == $next and (.records | all(.index >= $next))' > /dev/null ||
    fail "the records from the next index on: $(head -c 300 "$BODY")"
  expect_eq "status of another path" 404 "$(curl -s --max-time 20 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/other")"
  kill -TERM "$SERVER"
  wait "$SERVER"; status=$?
  SERVER=
  expect_eq "exit status after the interrupt" 0 "$status"
  [ -s "$WORK/debug.err" ] && grep -q 'ERROR\|Sanitizer' "$WORK/debug.err" && fail "errors of the server run: $(head -20 "$WORK/debug.err")"
fi

[ "$FAILED" -eq 0 ] && echo "tesmo-demo info: all checks passed"
exit "$FAILED"
