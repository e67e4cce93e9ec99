#!/usr/bin/env bash
# Runs the demo's `call` against an XMPP server of its own (tools/tesmo-demo-prosody.sh) and checks
# what it prints: each side saying its pitch into its room (the stand-in microphone) and hearing
# the peer's from its speaker in most seconds, the speaker's statistics listing the peer's stream
# as it plays; each side's detected microphone, speaker and camera (the camera stand-in's)
# selected through its device listeners and the renderer of the peer's video; both
# logins secure; bob's incoming call from alice at the full address the library reported; both
# calls answered and entered with their remote speaker and renderer; each side told of the
# peer's microphone and camera; the call statistics once a second on both sides (the call's
# rates, the peer's audio received with its codec and a bit rate above zero, the peer's video
# received and decoded, the media connections, the local camera's capture, this side's audio and
# video sent); alice's hang-up ending both (alice "Ended", bob
# "ParticipantEnded"); both logouts and exit status 0. That call writes each side's log
# (--log-dir, INFO and above: no DEBUG line, and nothing at WARNING or above but a busy machine's
# waits below a second) and statistics (--stats: the call under callStats, no room, the codecs,
# the measured sample rates and the sent audio's discontinuous transmission); bob reads alice's
# address from the caller's contact; the console prints none of the INFO records the demo's log
# listener asks for. The VP9 call asks its log for DEBUG (--log-level), and a missing --log-dir
# fails at once with its reason. A run with --snapshot writes alice's two
# pictures (bob's video as drawn, her own camera's preview) as PNG files that are checked. Then a
# run against a server that is not there fails with status 1 and a clear error, and bad command
# lines give the usage text and status 2. A VP9 call at 1280x720 (--codec, --video) is held too,
# and a call of sound alone (--video none). A call in which bob's microphone is muted (--mute),
# and one in which alice says nothing (--silent), fail with the reason.
#   tools/tesmo-demo-call-test.sh <path of the built tesmo-demo>
# (KEEP_SHOTS=DIR keeps the two pictures in DIR for a look.)
set -uo pipefail
DEMO=${1:?usage: tesmo-demo-call-test.sh <tesmo-demo>}
. "$(dirname "$0")/tesmo-demo-prosody.sh"
command -v jq > /dev/null || { echo "FAIL: jq is not on PATH (tools/install-deps.sh installs it)"; exit 1; }
command -v identify > /dev/null || { echo "FAIL: identify is not on PATH (tools/install-deps.sh installs imagemagick)"; exit 1; }
WORK=$(mktemp -d)
cleanup() { demo_prosody_stop; [ -n "${KEEP_SHOTS:-}" ] && cp -r "$WORK/shots" "$KEEP_SHOTS"; rm -rf "$WORK"; }
trap cleanup EXIT
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
# timing_fail: a check that depends on how fast the build runs; a slow (sanitized) build reports
# it and goes on (TESMO_DEMO_SLOW_BUILD, set by the test's registration there).
timing_fail() { if [ -n "${TESMO_DEMO_SLOW_BUILD:-}" ]; then echo "note (slow build, not failed): $*"; else fail "$@"; fi; }
expect_eq() { [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"; }
# lines <output> <side>: that side's steps, without the statistics, the address-bearing lines and
# the device reports (which come from the library's threads in their own order).
lines() {
  sed -n "s/^$2: //p" "$1" |
    grep -v '^stats \|renderer for the peer\|^waiting for a call at \|^calling \|^incoming call \|selected: \|^remote \|^no camera detection\|^heard \|stream in the speaker'
}

if ! demo_prosody_start "$WORK/server"; then
  # The server is a peer this test needs: without it the test cannot say anything.
  if [ "${CI:-}" = true ]; then echo "FAIL: no XMPP server"; exit 1; fi
  echo "SKIP: no XMPP server"; exit 0
fi
OUT=$WORK/call.txt
mkdir -p "$WORK/logs" "$WORK/stats"
timeout 120 "$DEMO" call --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" --hold 2 \
  --log-dir "$WORK/logs" --stats "$WORK/stats" > "$OUT" 2> "$WORK/call.err"
status=$?
expect_eq "exit status of the call" 0 "$status"
expect_eq "alice's steps" "the room (the stand-in devices): saying 600 Hz in syllables, listening for 1000 Hz
login result OK (secure)
logged in as alice@localhost
call created (result OK)
call answered (OK)
in the call: 1 remote speaker(s), 1 remote renderer(s)
holding the call for 2 s once both sides hear and see each other
hanging up
call ended (Ended)
logged out (LoggedOut)
done" "$(lines "$OUT" alice)"
expect_eq "bob's steps" "the room (the stand-in devices): saying 1000 Hz in syllables, listening for 600 Hz
login result OK (secure)
logged in as bob@localhost
call answered (OK)
accepted
in the call: 1 remote speaker(s), 1 remote renderer(s)
call ended (ParticipantEnded)
logged out (LoggedOut)
done" "$(lines "$OUT" bob)"
for side in alice bob; do
  for device in "microphone selected: Microphone" "speaker selected: Speaker" "camera selected: Test camera" \
                "remote microphone added in the call" "remote camera added in the call"; do
    grep -qx "$side: $device" "$OUT" || fail "$side: no [$device]"
  done
  # One line a second: the call's rates, the peer's audio as received and the connections it
  # came over; once the peer's audio arrives, alice holds the call for two lines more.
  grep "^$side: stats " "$OUT" | grep -v "^$side: stats [0-9]*s: call send [0-9.]* kbit/s receive [0-9.]* kbit/s;" &&
    fail "$side's statistics lines name the call's rates"
  grep -q "^$side: stats .*; camera Test camera [0-9]*x[0-9]* [1-9][0-9]* frames" "$OUT" ||
    fail "$side's camera captures during the call: $(grep "^$side: stats" "$OUT")"
  grep -qx "$side: renderer for the peer's video: 640x360" "$OUT" || fail "$side has a renderer for the peer's video"
  grep -q "^$side: stats .*; video in [A-Z0-9-][A-Z0-9-]* [1-9][0-9]*x[1-9][0-9]* [0-9.]* kbit/s lost [0-9]* decoded [1-9][0-9]* fps;" "$OUT" ||
    fail "$side receives and decodes the peer's video: $(grep "^$side: stats" "$OUT")"
  heard=$(grep -c "^$side: stats [0-9]*s: call send [0-9.]* kbit/s receive [0-9.]* kbit/s; audio in OPUS [1-9][0-9.]* kbit/s lost [0-9]*[^;]*;.* connections .*audio/UDP@" "$OUT")
  [ "$heard" -ge 1 ] || fail "$side receives the peer's audio: $(grep "^$side: stats" "$OUT")"
  # Its own audio and video go out (with the round trip once the peer's receiver reported: the
  # first report may come after a short hold).
  grep -q "^$side: stats .*; microphone [^;]* audio out OPUS [1-9][0-9.]* kbit/s" "$OUT" ||
    fail "$side sends its audio: $(grep "^$side: stats" "$OUT")"
  grep -q "^$side: stats .*; camera [^;]* video out [A-Z0-9-]* [1-9][0-9]* fps [1-9][0-9.]* kbit/s" "$OUT" ||
    fail "$side sends its video: $(grep "^$side: stats" "$OUT")"
done
# Each side heard the peer's pitch from its speaker (the stand-in's player) in most of the seconds
# it played from the first in which it was heard (the demo fails the call otherwise), and the
# speaker's own statistics listed the peer's stream with the time it played.
while read -r side peer pitch; do
  line=$(sed -n "s/^$side: heard $peer: $pitch Hz, \([0-9]*\) of \([0-9]*\) seconds, at -[0-9]* dBFS\$/\1 \2/p" "$OUT")
  read -r got of <<< "$line"
  [ -n "$line" ] && [ "$got" -ge 1 ] && [ $((got * 10)) -ge $((of * 7)) ] || fail "$side heard $peer's $pitch Hz: [$(grep "^$side: .*heard" "$OUT")]"
  grep -q "^$side: $peer's stream in the speaker (its statistics): played [0-9.]* s, last level -[0-9]* dB, listed in [1-9][0-9]* of [1-9][0-9]* statistics\$" "$OUT" ||
    fail "$side's speaker statistics show $peer's stream: [$(grep "^$side: .*stream in the speaker" "$OUT")]"
  grep -q "^$side: stats .*; audio in OPUS [1-9][0-9.]* kbit/s lost [0-9]* played [0-9.]* s level -[0-9]* dB;" "$OUT" ||
    fail "$side's statistics lines show the peer's stream playing: $(grep "^$side: stats" "$OUT")"
done <<'EOF2'
alice bob 1000
bob alice 600
EOF2
# Alice holds the call for two lines more once both sides have the other's audio and video.
[ "$(grep -c '^alice: stats ' "$OUT")" -ge 3 ] || fail "alice holds the call for two seconds of statistics"
BOB=$(sed -n 's/^bob: waiting for a call at //p' "$OUT")
case "$BOB" in bob@localhost/?*) ;; *) fail "bob's full address: [$BOB]" ;; esac
expect_eq "alice calls bob's full address" "$BOB" "$(sed -n 's/^alice: calling //p' "$OUT")"
grep -q '^bob: incoming call .' "$OUT" || fail "bob is told of the incoming call"
# Who calls, read from the caller's contact: alice at the full address she called from.
grep -q '^bob: incoming call [^ ][^ ]* from alice@localhost/.' "$OUT" || fail "bob reads who calls: $(grep '^bob: incoming call' "$OUT")"

# A good call logs nothing at WARNING or above, from the logins to the exits; on a busy machine
# the lines that report the time a step took (a timer, a socket wait, a request, an encode, a
# level meter, the capture clock's jump) below a second are that machine's, not the call's (a
# stall of a second or more never is). The files hold INFO and above (--log-level asks for
# more): no DEBUG line.
faults() {
  grep -hE '^[0-9-]+ [0-9:.]+: (FATAL|ERROR|WARNING): ' "$@" | while IFS= read -r line; do
    # The message: what follows the level, the category, the thread, the place and the function.
    text=${line#*: *: *: *: *: *: }
    ms=$(printf '%s\n' "$text" | sed -nE 's/.* took ([0-9]+)(\.[0-9]+)? ?(ms|msec|msecs)([^a-z].*)?$/\1/p; s/^About to wait for sockets; ([0-9]+)(\.[0-9]+)? ms elapsed since previous return from socket wait.*/\1/p; s/.*capture time jump\/skew of at least ([0-9]+) ms detected.*/\1/p' | head -1)
    if [ -n "$ms" ] && [ "$ms" -lt 1000 ]; then continue; fi
    printf '%s\n' "$line"
  done
}
for side in alice bob; do
  log=$WORK/logs/$side.log
  [ -s "$log" ] || { fail "$side wrote no log to --log-dir"; continue; }
  bad=$(faults "$log")
  [ -z "$bad" ] || timing_fail "$side's good call logs at WARNING or above:"$'\n'"$bad"
  grep -qE ': INFO: ' "$log" || fail "$side's log holds no INFO line"
  grep -qE ': DEBUG: ' "$log" && fail "$side's log holds DEBUG lines without --log-level asking"
done
echo "the call's WARNING/ERROR lines: $(faults "$WORK/logs/alice.log" "$WORK/logs/bob.log" | wc -l)" \
  "($(cat "$WORK/logs/alice.log" "$WORK/logs/bob.log" | grep -cE '^[0-9-]+ [0-9:.]+: (FATAL|ERROR|WARNING): ') before excusing a busy machine's)"
# The demo's log listener asks for INFO records: the console (standard error) still prints what
# its own filter passes, warnings and worse, so none of those INFO records.
grep -q '|INFO ' "$WORK/call.err" && fail "the console prints the listener's INFO records: $(grep -c '|INFO ' "$WORK/call.err") lines"

# The statistics of the call, as each side took them last while it was held: the call under its
# own key (no room), its peer's audio received with the codec's name, its decoded sample rate and
# its own audio sent by Opus with discontinuous transmission on; the microphone's measured
# sample rate near the one it is set to.
for side in alice bob; do
  json=$WORK/stats/$side.json
  [ -s "$json" ] || { fail "$side wrote no statistics to --stats"; continue; }
  expect_eq "$side's calls and rooms in the statistics" "1 0" "$(jq -r '.userStats[0] | "\(.callStats | length) \(.roomStats | length)"' "$json")"
  expect_eq "$side's call is its own" "true" "$(jq -r '.userStats[0].callStats[0].id | length > 0' "$json")"
  mic=$(jq -r '.userStats[0].callStats[0].participantStats[0].remoteMicrophoneStats[0] | "\(.codecName) \(.sampleRateMeasured > 0)"' "$json")
  [ "$mic" = "OPUS true" ] || timing_fail "$side's peer's microphone: expected [OPUS true], got [$mic]"
  expect_eq "$side's audio sent" "OPUS 1" "$(jq -r '.localMicrophoneStats[0].remoteSpeakerStreams[0] | "\(.codecName) \(.codecDtx)"' "$json")"
  expect_eq "$side's microphone measures its rate" "true" \
    "$(jq -r '.localMicrophoneStats[0] | .sampleRateMeasured > .sampleRateSet * 0.5 and .sampleRateMeasured < .sampleRateSet * 1.5' "$json")"
done
[ -n "${KEEP_STATS:-}" ] && cp "$WORK/stats/alice.json" "$KEEP_STATS"
expect_eq "the last line" "call: done" "$(tail -1 "$OUT")"
grep -q 'Sanitizer\|runtime error' "$WORK/call.err" && fail "sanitizer reports: $(grep -m5 'Sanitizer\|runtime error' "$WORK/call.err")"
[ "$FAILED" -eq 0 ] || { echo "--- output"; cat "$OUT"; echo "--- errors"; tail -40 "$WORK/call.err"; }

# The video size and codec asked for: both endpoints offer VP9 alone, the cameras capture at
# 1280x720 and the peer's renderer is that size; each side receives and decodes VP9 and the call
# ends well (the picture a renderer still holds is released after the call's decoder went).
VP9=$WORK/vp9.txt
mkdir -p "$WORK/vp9logs"
timeout 120 "$DEMO" call --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" --hold 0 --video 1280x720 --codec vp9 \
  --log-dir "$WORK/vp9logs" --log-level debug > "$VP9" 2> "$WORK/vp9.err"
expect_eq "exit status of the VP9 call at 1280x720" 0 "$?"
for side in alice bob; do
  grep -qx "$side: renderer for the peer's video: 1280x720" "$VP9" || fail "$side has a 1280x720 renderer for the peer's video"
  grep -q "^$side: stats .*; video in VP9 [1-9][0-9]*x[1-9][0-9]* [0-9.]* kbit/s lost [0-9]* decoded [1-9][0-9]* fps;" "$VP9" ||
    fail "$side receives and decodes the peer's VP9: $(grep "^$side: stats" "$VP9")"
  grep -q "^$side: stats .*; camera Test camera 1280x720 [1-9][0-9]* frames video out VP9 " "$VP9" ||
    fail "$side's camera captures at 1280x720 and sends VP9: $(grep "^$side: stats" "$VP9")"
  # Asked for, the log holds DEBUG lines too.
  grep -qE ': DEBUG: ' "$WORK/vp9logs/$side.log" || fail "$side's log at --log-level debug holds no DEBUG line"
done
expect_eq "the last line of the VP9 call" "call: done" "$(tail -1 "$VP9")"
grep -q 'Sanitizer\|runtime error' "$WORK/vp9.err" && fail "sanitizer reports in the VP9 call: $(grep -m5 'Sanitizer\|runtime error' "$WORK/vp9.err")"
[ "$FAILED" -eq 0 ] || { echo "--- output of the VP9 call"; cat "$VP9"; echo "--- errors"; tail -40 "$WORK/vp9.err"; }

# A call of sound alone: neither side detects a camera or makes a renderer, each receives the
# peer's audio and no video is sent or decoded, and the call ends well.
AUDIO=$WORK/audio.txt
timeout 120 "$DEMO" call --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" --hold 0 --video none \
  > "$AUDIO" 2> "$WORK/audio.err"
expect_eq "exit status of the call of sound alone" 0 "$?"
for side in alice bob; do
  grep -qx "$side: audio only: no camera detection" "$AUDIO" || fail "$side detects no camera in the call of sound alone"
  grep -q "^$side: renderer for\|^$side: camera selected" "$AUDIO" && fail "$side has a camera or a renderer in the call of sound alone"
  grep -q "^$side: stats .*audio in [^ ]* [0-9.]*[1-9][0-9.]* kbit/s" "$AUDIO" ||
    fail "$side receives the peer's audio: $(grep "^$side: stats" "$AUDIO")"
  grep -q "^$side: stats .*video in .* decoded [1-9]" "$AUDIO" && fail "$side decodes video in the call of sound alone"
  grep -q "^$side: heard [a-z]*: [0-9]* Hz, [1-9][0-9]* of [1-9][0-9]* seconds" "$AUDIO" || fail "$side hears the peer in the call of sound alone"
done
expect_eq "the last line of the call of sound alone" "call: done" "$(tail -1 "$AUDIO")"
grep -q 'Sanitizer\|runtime error' "$WORK/audio.err" && fail "sanitizer reports in the call of sound alone: $(grep -m5 'Sanitizer\|runtime error' "$WORK/audio.err")"
[ "$FAILED" -eq 0 ] || { echo "--- output of the call of sound alone"; cat "$AUDIO"; echo "--- errors"; tail -40 "$WORK/audio.err"; }

# A side that is not heard fails the call, each side saying why: bob's microphone muted (its
# privacy: nothing of his reaches alice), or alice saying nothing into her room (her microphone
# hears the room's noise alone: her audio still arrives at bob, packets of it, with no pitch in
# it). The side that hears the other says so all the same.
while IFS='|' read -r what args expected; do
  timeout 120 "$DEMO" call --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" --hold 0 --video none $args \
    > "$WORK/unheard.txt" 2> "$WORK/unheard.err"
  expect_eq "exit status with $what" 1 "$?"
  IFS=';' read -ra lines <<< "$expected"
  for line in "${lines[@]}"; do
    grep -qxE "$line" "$WORK/unheard.txt" || fail "$what: no line [$line] in: $(grep -v ': stats ' "$WORK/unheard.txt")"
  done
  expect_eq "the last line with $what" "call: failed" "$(tail -1 "$WORK/unheard.txt")"
  grep -q 'Sanitizer\|runtime error' "$WORK/unheard.err" && fail "sanitizer reports with $what: $(grep -m5 'Sanitizer\|runtime error' "$WORK/unheard.err")"
done <<'EOF2'
bob's microphone muted|--mute bob|bob: microphone muted;alice: error: bob's audio did not arrive;alice: error: bob's 1000 Hz was not heard in the [0-9]+ seconds the speaker played;alice: error: bob's stream in the speaker: never in its statistics;bob: heard alice: 600 Hz, [0-9]+ of [0-9]+ seconds, at -[0-9]+ dBFS;alice: failed
alice saying nothing|--silent alice|alice: the room \(the stand-in devices\): saying nothing, listening for 1000 Hz;bob: stats .*audio in OPUS [0-9.]*[1-9][0-9.]* kbit/s.*;bob: error: alice's 600 Hz was not heard in the [0-9]+ seconds the speaker played;alice: error: bob did not tell that he hears and sees alice;alice: heard bob: 1000 Hz, [0-9]+ of [0-9]+ seconds, at -[0-9]+ dBFS;bob: failed
EOF2

# With --snapshot, alice's renderers sit in Java views of her own (a Java VM the demo starts) and
# she writes bob's video as her renderer drew it and her camera as her preview showed it: two PNG
# files that decode, 640x360, each showing the camera stand-in's bars (many colours, not one)
# over the whole view (no edge of it the renderer's background: the tile had settled).
# The Java VM keeps allocations of its own and uses SIGSEGV itself: this run goes without the
# leak check and the segmentation handler of AddressSanitizer.
SHOTS=$WORK/shots
mkdir -p "$SHOTS"
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:handle_segv=0:allow_user_segv_handler=1" \
  timeout 120 "$DEMO" call --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" --hold 0 --snapshot "$SHOTS" \
  > "$WORK/snap.txt" 2> "$WORK/snap.err"
expect_eq "exit status of the call with snapshots" 0 "$?"
for line in "renderer for the peer's video: 640x360 in the application's view" \
            "renderer for the camera's preview: 640x360 in the application's view" \
            "snapshot $SHOTS/remote.png (640x360)" "snapshot $SHOTS/local.png (640x360)"; do
  grep -qxF "alice: $line" "$WORK/snap.txt" || fail "alice: no [$line]"
done
for shot in remote local; do
  file=$SHOTS/$shot.png
  [ -s "$file" ] || { fail "no $shot.png"; continue; }
  expect_eq "$shot.png's format and size" "PNG 640x360" "$(identify -format '%m %wx%h' "$file" 2>&1)"
  colours=$(convert "$file" -format '%k' info: 2>&1)
  [ "$colours" -ge 8 ] 2> /dev/null || fail "$shot.png shows the camera's bars: $colours colours"
  # The peer's full picture, not a tile still coming in: each edge of the view is the picture
  # (decoded black is almost never exact 0), not the renderer's exact black background.
  edges=$(for strip in 640x1+0+0 640x1+0+359 1x360+0+0 1x360+639+0; do
            convert "$file" -crop "$strip" +repage -separate -evaluate-sequence max -threshold 0 -format '%[fx:mean>=0.75] ' info:
          done 2>&1)
  expect_eq "$shot.png fills the view (top, bottom, left, right edges)" "1 1 1 1 " "$edges"
done
grep -q 'Sanitizer\|runtime error' "$WORK/snap.err" && fail "sanitizer reports with snapshots: $(grep -m5 'Sanitizer\|runtime error' "$WORK/snap.err")"
[ "$FAILED" -eq 0 ] || { echo "--- output with snapshots"; cat "$WORK/snap.txt"; echo "--- errors"; tail -40 "$WORK/snap.err"; }

# No server at the port: both logins fail, each says so, the run ends with status 1.
demo_prosody_stop
PORT=$(demo_free_port)
timeout 120 "$DEMO" call --host localhost --port "$PORT" --ca "$DEMO_PROSODY_CA" > "$OUT" 2> /dev/null
expect_eq "exit status without a server" 1 "$?"
for side in alice bob; do
  grep -q "^$side: error: the login to localhost:$PORT failed\$" "$OUT" || fail "$side names the failed login: $(cat "$OUT")"
done
expect_eq "the last line without a server" "call: failed" "$(tail -1 "$OUT")"

# A --log-dir that is not there: the run fails at once with the reason, before any login.
err=$(timeout 60 "$DEMO" call --host localhost --port "$PORT" --ca "$DEMO_PROSODY_CA" --log-dir "$WORK/no/such/dir" 2>&1 > "$OUT")
expect_eq "exit status with a missing log directory" 1 "$?"
expect_eq "the reason of a missing log directory" "tesmo-demo: the log directory $WORK/no/such/dir cannot be written: No such file or directory" "$err"
grep -q 'login' "$OUT" && fail "a side logged in without its log directory: $(cat "$OUT")"

# A STUN server that is no host or host:port: each side says so before it logs in, status 1.
timeout 120 "$DEMO" call --host localhost --port "$PORT" --ca "$DEMO_PROSODY_CA" --stun '[::1' > "$OUT" 2> /dev/null
expect_eq "exit status with a malformed STUN server" 1 "$?"
for side in alice bob; do
  grep -qxF "$side: error: the STUN server [::1 is not a host or host:port" "$OUT" || fail "$side names the STUN server: $(cat "$OUT")"
done

# Bad command lines: the usage text and status 2, before anything runs.
while IFS='|' read -r what args message; do
  # shellcheck disable=SC2086
  err=$("$DEMO" call $args 2>&1 > /dev/null); status=$?
  expect_eq "exit status of $what" 2 "$status"
  case "$err" in *"$message"*"usage: tesmo-demo call"*) ;; *) fail "$what: [$err]" ;; esac
done <<'EOF2'
no server|--port 5222 --ca x|the call needs --host, --port and --ca
no CA file|--host localhost --port 5222|the call needs --host, --port and --ca
an unknown option|--host localhost --port 5222 --ca x --speed 2|unknown option
an option without a value|--host localhost --port|an option without its value
port 0|--host localhost --port 0 --ca x|the port is a number from 1 to 65535
a hold too long|--host localhost --port 5222 --ca x --hold 31|the hold is a number of seconds from 0 to 30
a video size without its height|--host localhost --port 5222 --ca x --video 640|the video size is WxH
a video size too large|--host localhost --port 5222 --ca x --video 3840x2160|the video size is WxH
an odd video width|--host localhost --port 5222 --ca x --video 641x360|the video size is WxH
an unknown codec|--host localhost --port 5222 --ca x --codec vp8|the codec is h264 or vp9
snapshots without video|--host localhost --port 5222 --ca x --video none --snapshot /tmp/x|the snapshots need video
a third side to mute|--host localhost --port 5222 --ca x --mute carol|the side is alice or bob
a third side silent|--host localhost --port 5222 --ca x --silent carol|the side is alice or bob
EOF2

[ "$FAILED" -eq 0 ] && echo "tesmo-demo call: all checks passed"
exit "$FAILED"
