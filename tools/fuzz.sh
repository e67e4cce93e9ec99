#!/bin/bash
# A long fuzzing campaign of one target: tools/fuzz.sh TARGET [MINUTES] (default 5).
# Builds that target alone with clang and libFuzzer in build/fuzz-campaign, then runs it for
# MINUTES from its seeds (fuzz/corpus/TARGET) with its dictionary (fuzz/dict/TARGET.dict) when
# there is one. New inputs gather in build/fuzz-campaign/work/TARGET; crash files go to the
# folder named at the end. Runs on the cores the caller allows (taskset, nice).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: tools/fuzz.sh TARGET [MINUTES]}
minutes=${2:-5}
# Whole minutes only: the shell's arithmetic has no fractions, and a time limit that does not
# reach libFuzzer would leave it running without one.
[[ "$minutes" =~ ^[1-9][0-9]*$ ]] || { echo "MINUTES must be a whole number of minutes above 0, not '$minutes'" >&2; exit 2; }
[ -f "fuzz/$target.cpp" ] || { echo "no fuzz target fuzz/$target.cpp" >&2; exit 2; }

build=build/fuzz-campaign
# The target is a program of its own here (TESMO_FUZZ_GROUPS off): only its code is built, and
# libFuzzer's work between two inputs covers only its code.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESMO_FUZZ=ON \
  -DTESMO_FUZZ_GROUPS=OFF >/dev/null
cmake --build "$build" --target "$target" -j "${JOBS:-3}"

work="$build/work/$target"
crashes="$build/crashes/$target"
mkdir -p "$work" "$crashes"
args=(-max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix="$crashes/")
[ -f "fuzz/dict/$target.dict" ] && args+=(-dict="fuzz/dict/$target.dict")
seeds=()
[ -d "fuzz/corpus/$target" ] && seeds+=("fuzz/corpus/$target")

status=0
"$build/fuzz/$target" "${args[@]}" "$work" "${seeds[@]}" || status=$?
echo "crash files (if any): $crashes"
ls -1 "$crashes"
exit $status
