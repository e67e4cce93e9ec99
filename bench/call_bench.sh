#!/usr/bin/env bash
# The cost of a whole call with video: the demo's two processes (alice and bob, each a library
# instance of its own) through a local Prosody (tools/tesmo-demo-prosody.sh), audio and video
# both ways, for each video size (640x360, 1280x720, 30 frames a second) and codec (H.264, VP9),
# the call held SECONDS once both sides hear and see each other, CALLS calls each. The demo
# measures each side itself (TESMO_DEMO_MEASURE): the CPU time of the side's process per second
# of the held call (from its own getrusage, every thread), its peak resident memory at its end,
# the video frames it sent and decoded per second while held (the call statistics' rates), and
# the time from its login to the peer's first decoded picture. One table row per side and call,
# then each configuration's mean per side; a call that failed is marked and left out of the means.
# Run by hand on a release build (a sanitized one measures the sanitizers), not by the tests:
#   bench/call_bench.sh <path of the built tesmo-demo> [SECONDS (20)] [CALLS (3)]
# The calls run under `taskset -c ${CALL_BENCH_CPUS:-4-14}`; CALL_BENCH_SIZES and CALL_BENCH_CODECS
# (space-separated) run only some of the configurations. The size `audio` (not in the default list)
# is a call of sound alone (`--video none`), run once whatever the codecs; its frame rates are 0.
set -uo pipefail
DEMO=${1:?usage: call_bench.sh <tesmo-demo> [SECONDS] [CALLS]}
HOLD=${2:-20}
CALLS=${3:-3}
CPUS=${CALL_BENCH_CPUS:-4-14}
. "$(dirname "$0")/../tools/tesmo-demo-prosody.sh"
WORK=$(mktemp -d)
trap 'demo_prosody_stop; rm -rf "$WORK"' EXIT
demo_prosody_start "$WORK/server" || exit 1

ROWS=$WORK/rows.txt
: > "$ROWS"
for size in ${CALL_BENCH_SIZES:-640x360 1280x720}; do
  codecs=${CALL_BENCH_CODECS:-h264 vp9}
  video=(--video "$size")
  [ "$size" = audio ] && codecs=opus video=(--video none)
  for codec in $codecs; do
    media=("${video[@]}")
    [ "$codec" = opus ] || media+=(--codec "$codec")
    for call in $(seq "$CALLS"); do
      out=$WORK/$size-$codec-$call.txt
      TESMO_DEMO_MEASURE=1 taskset -c "$CPUS" timeout 150 "$DEMO" call --host localhost --port "$DEMO_PROSODY_PORT" \
        --ca "$DEMO_PROSODY_CA" --hold "$HOLD" "${media[@]}" > "$out" 2> "$out.err"
      status=$?
      for side in alice bob; do
        first=$(sed -n "s/^$side: first remote picture \([0-9.]*\) s after login$/\1/p" "$out")
        peak=$(sed -n "s/^$side: peak memory \([0-9]*\) KB$/\1/p" "$out")
        # "measured T s of call: cpu C s (L of one core), frames sent S/s, received R/s"
        read -r load sent received < <(sed -n "s/^$side: measured [0-9.]* s of call: cpu [0-9.]* s (\([0-9.]*\) of one core), frames sent \([0-9.]*\)\/s, received \([0-9.]*\)\/s$/\1 \2 \3/p" "$out")
        codec_in=$(sed -n "s/^$side: stats .* video in \([^ ]*\) \([0-9]*x[0-9]*\) .*/\1 \2/p" "$out" | tail -1)
        echo "$size $codec $call $side ${status} ${load:--} ${peak:--} ${sent:--} ${received:--} ${first:--} ${codec_in:--}" >> "$ROWS"
      done
      [ "$status" -eq 0 ] || echo "call $size $codec $call: status $status ($(grep -m1 'error\|signal' "$out" "$out.err" | head -1))" >&2
    done
  done
done

awk -v hold="$HOLD" '
  BEGIN {
    printf "call with video, held %s s; per side: CPU s per s of call, peak memory, video frames per s, login to first remote picture\n", hold
    printf "%-9s %-5s %-4s %-5s %-6s %-8s %-8s %-6s %-6s %-8s %s\n", "size", "codec", "call", "side", "status", "cpu/s", "peak MB", "sent", "recv", "first s", "received as"
  }
  {
    printf "%-9s %-5s %-4s %-5s %-6s %-8s %-8s %-6s %-6s %-8s %s %s\n", $1, $2, $3, $4, $5, $6, ($7 == "-" ? "-" : sprintf("%.1f", $7 / 1024)), $8, $9, $10, $11, $12
    if ($5 == 0) {
      k = $1 " " $2 " " $4; n[k]++; cpu[k] += $6; mem[k] = ($7 / 1024 > mem[k] ? $7 / 1024 : mem[k]); s[k] += $8; r[k] += $9; if ($10 != "-") { f[k] += $10; nf[k]++ }
      if (!(k in order)) { order[k] = ++keys; names[keys] = k }
    }
  }
  END {
    printf "\nmeans over the calls that ended well (peak memory: the largest)\n"
    printf "%-9s %-5s %-5s %-5s %-8s %-8s %-6s %-6s %s\n", "size", "codec", "side", "calls", "cpu/s", "peak MB", "sent", "recv", "first s"
    for (i = 1; i <= keys; i++) {
      k = names[i]; split(k, p, " ")
      printf "%-9s %-5s %-5s %-5d %-8.3f %-8.1f %-6.1f %-6.1f %s\n", p[1], p[2], p[3], n[k], cpu[k] / n[k], mem[k], s[k] / n[k], r[k] / n[k], (nf[k] > 0 ? sprintf("%.2f", f[k] / nf[k]) : "-")
    }
  }' "$ROWS"
