#!/usr/bin/env bash
# Runs test programs under Valgrind's memcheck on the optimised build: the library compiled as
# users get it (g++, the shipped Release flags, no sanitizer), where a read of memory that was
# never written is not hidden by a sanitizer's allocator filling each new block.
#
#   tools/memcheck.sh [--short] [--build DIR] [--filter GTEST_FILTER] [--jobs N] [--no-build]
#                     [PROGRAM...]
#
#   PROGRAM    a test program's target name (zel_vp9decoder_test, tesmo_library_test ...); without
#              one, the full form: the codec, audio, client core and public API programs (below)
#   --short    one codec and one client program (zel_h264decoder_test, zel_client_test): two
#              minutes with six jobs, where the full form takes about twenty
#   --build    the tree to use (default build/memcheck). When it has no CMakeCache.txt it is
#              configured as the shipped tree (./run.sh, test.sh's release stage) with the test
#              programs and with -g, which adds the line tables the stacks need and changes no
#              generated code; an existing tree (build/product) is used as it is configured
#   --filter   a GoogleTest filter for every program (joined with the exclusions below)
#   --jobs     how many memcheck processes run at once (default: half the cores); each program
#              is split into twice that many GoogleTest shards, queued together, so that one
#              slow test (memcheck runs code 20 to 50 times slower) holds up only its own shard
#   --no-build do not bring the programs up to date first
#
# Each program runs with the environment ctest gives its tests (read from `ctest --show-only=
# json-v1`), without its Live suites (they measure the real clock, see tools/stress.sh), under
# memcheck with --track-origins=yes: every use of an uninitialised value and every invalid read,
# write or free is reported with its stack and the origin of the value, with a suppression block
# (--gen-suppressions=all) to show exactly what it matched; definite leaks count as errors too.
# tests/valgrind.supp holds the only suppressions: system libraries' own faults, each with why.
# Logs: build/logs/memcheck/<program>.<shard>.vg (memcheck) and .out (the program's output).
# The run fails when any program has a memcheck error or a failed test; the table at its end
# gives each program's errors, contexts, definitely lost bytes, tests run and failed, and the
# seconds its shards took together.
set -euo pipefail
cd "$(dirname "$0")/.."

# The full form. JVM tests are not run: the JVM's own code generation and signal use are beyond
# what memcheck can follow.
FULL=(zel_h264common_test zel_h264codeccommon_test zel_h264decoder_test zel_h264encoder_test
      zel_vp9codeccommon_test zel_vp9decoder_test zel_vp9encoder_test zel_vp8payload_test
      zel_videocommon_test zel_videocodeccommon_test
      zel_audiocommon_test zel_g711_test
      zel_client_test
      zel_tesmoclient_test tesmo_library_test)
SHORT=(zel_h264decoder_test zel_client_test)

# Tests left out under memcheck, each with why (GoogleTest patterns, joined to every filter).
EXCLUDE=(
  # Live suites run on the real clock and measure it (tools/stress.sh runs them alone).
  'Live*'
)

build=build/memcheck
filter='*'
jobs=$(( ($(nproc) + 1) / 2 ))
do_build=1
programs=()
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2; exit 2; }
while (($#)); do
  case "$1" in
    --short) programs+=("${SHORT[@]}") ;;
    --build) build=${2:?}; shift ;;
    --filter) filter=${2:?}; shift ;;
    --jobs) jobs=${2:?}; shift ;;
    --no-build) do_build=0 ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) programs+=("$1") ;;
  esac
  shift
done
((${#programs[@]})) || programs=("${FULL[@]}")
case "$jobs" in '' | *[!0-9]* | 0) usage ;; esac
shards=$(( 2 * jobs ))

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS=-g -DCMAKE_CXX_FLAGS=-g \
    -DTESMO_TESTS=ON -DTESMO_UNITY=ON -DTESMO_WERROR=ON -DTESMO_BENCH=OFF -DTESMO_INSTALL_CHECK=ON
fi
if ((do_build)); then cmake --build "$build" -j "$jobs" --target "${programs[@]}"; fi

LOGS=build/logs/memcheck
mkdir -p "$LOGS"
rm -f "$LOGS"/*.vg "$LOGS"/*.out "$LOGS"/*.status

# Each program's path and environment as ctest runs it: one line "program<TAB>path<TAB>env...".
ctest --test-dir "$build" --show-only=json-v1 > "$LOGS/ctest.json"
python3 - "$LOGS/ctest.json" "${programs[@]}" > "$LOGS/programs.tsv" <<'EOF'
import json, os, sys
tests = json.load(open(sys.argv[1]))["tests"]
seen = {}
for t in tests:
    command = t.get("command") or []
    if not command:
        continue
    name = os.path.basename(command[0])
    if name in seen:
        continue
    env = []
    for p in t.get("properties", []):
        if p["name"] == "ENVIRONMENT":
            env = p["value"]
    seen[name] = (command[0], env)
for name in sys.argv[2:]:
    if name not in seen:
        sys.exit(f"memcheck: no ctest test runs {name}")
    path, env = seen[name]
    print("\t".join([name, path] + env))
EOF

negative=$(IFS=:; echo "${EXCLUDE[*]}")
gtest_filter="$filter-$negative"
case "$filter" in *-*) gtest_filter="$filter:$negative" ;; esac

# The test programs' own malloc family (tests/common/ZelProcessFootprint.cpp counts the heap in
# use there without a sanitizer) stands in front of glibc's: somalloc=NONE has memcheck replace
# the program's, or it would see no heap block at all.
VALGRIND=(valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes --leak-check=full
          --soname-synonyms=somalloc=NONE
          --show-leak-kinds=definite --errors-for-leak-kinds=definite --gen-suppressions=all
          --suppressions="$PWD/tests/valgrind.supp" --child-silent-after-fork=yes --fair-sched=try
          --num-callers=30)

# run_shard <program> <path> <shard> <env...>: one shard under memcheck; its exit status goes to
# <program>.<shard>.status with the shard's seconds.
run_shard() {
  local name=$1 path=$2 shard=$3 status=0 start
  shift 3
  start=$(date +%s)
  env "$@" GTEST_TOTAL_SHARDS="$shards" GTEST_SHARD_INDEX="$shard" \
    "${VALGRIND[@]}" --log-file="$LOGS/$name.$shard.vg" "$path" --gtest_filter="$gtest_filter" \
    > "$LOGS/$name.$shard.out" 2>&1 || status=$?
  echo "$status $(( $(date +%s) - start ))" > "$LOGS/$name.$shard.status"
}

t0=$(date +%s)
running=0
while IFS=$'\t' read -r -a line; do
  name=${line[0]} path=${line[1]}
  for (( s = 0; s < shards; ++s )); do
    if (( running >= jobs )); then wait -n || true; running=$(( running - 1 )); fi
    run_shard "$name" "$path" "$s" "${line[@]:2}" &
    running=$(( running + 1 ))
  done
done < "$LOGS/programs.tsv"
wait

# The table: per program the sums over its shards.
bad=0
printf '%-28s %7s %9s %16s %7s %7s %9s %s\n' program errors contexts 'definitely lost' tests failed seconds result
while IFS=$'\t' read -r -a line; do
  name=${line[0]}
  read -r errors contexts lost tests failed seconds status < <(python3 - "$LOGS" "$name" "$shards" <<'EOF'
import re, sys
logs, name, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
errors = contexts = lost = tests = failed = seconds = 0
status = "ok"
for s in range(jobs):
    try:
        vg = open(f"{logs}/{name}.{s}.vg", errors="replace").read()
        out = open(f"{logs}/{name}.{s}.out", errors="replace").read()
        code, took = (int(v) for v in open(f"{logs}/{name}.{s}.status").read().split())
    except (OSError, ValueError):
        status = "missing"
        continue
    m = re.findall(r"ERROR SUMMARY: ([\d,]+) errors from ([\d,]+) contexts", vg)
    if not m:
        status = "no-summary"
    else:
        errors += int(m[-1][0].replace(",", ""))
        contexts += int(m[-1][1].replace(",", ""))
    m = re.findall(r"definitely lost: ([\d,]+) bytes", vg)
    if m:
        lost += int(m[-1].replace(",", ""))
    m = re.search(r"\[==========\] (\d+) tests? from", out.split("Global test environment tear-down")[-1])
    if m:
        tests += int(m.group(1))
    m = re.search(r"^ *(\d+) FAILED TESTS?$", out, re.M)
    if m:
        failed += int(m.group(1))
    seconds += took
    if code != 0 and status == "ok":
        status = f"exit-{code}"
print(errors, contexts, lost, tests, failed, seconds, status)
EOF
)
  printf '%-28s %7s %9s %16s %7s %7s %9s %s\n' "$name" "$errors" "$contexts" "$lost" "$tests" "$failed" "$seconds" "$status"
  [ "$status" = ok ] && [ "$errors" -eq 0 ] || bad=1
done < "$LOGS/programs.tsv"
echo "memcheck: ${#programs[@]} programs, $shards shards each, $jobs at a time, $(( $(date +%s) - t0 )) s (logs: $LOGS)"
if ((bad)); then
  echo "memcheck: FAILED (the reports are in the .vg logs above the ERROR SUMMARY lines)"
  exit 1
fi
echo "memcheck: clean"
