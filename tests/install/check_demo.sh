#!/usr/bin/env bash
# library.demo: installs this build into a fresh prefix, moves the prefix, and runs the installed
# demo program from there as ./run.sh does from ./out: no library path from the environment,
# every library it needs found from its own place inside the prefix (none in the build tree nor
# where it was installed), then its `info` (tools/tesmo-demo-test.sh) and its call through a
# Prosody of the test's own (tools/tesmo-demo-call-test.sh: without a server it skips, under
# CI=true it fails).
#   check_demo.sh <build dir> <work dir> <bindir below the prefix> <source dir>
set -euo pipefail
build=$1 work=$2 bindir=$3 source=$4
rm -rf "$work"
mkdir -p "$work"
# Installed in one place and moved to another: nothing may lead back to where it was installed.
cmake --install "$build" --prefix "$work/staged" > "$work/install.log"
mv "$work/staged" "$work/prefix"
unset LD_LIBRARY_PATH LD_PRELOAD
demo=$work/prefix/$bindir/tesmo-demo
[ -x "$demo" ] || { echo "FAIL: no installed $bindir/tesmo-demo"; exit 1; }
# The loader's view: nothing missing, and whatever comes from this project comes from the prefix.
ldd "$demo" > "$work/ldd.txt"
if grep -q 'not found' "$work/ldd.txt"; then
  echo "FAIL: the installed demo's libraries are not all found:"; grep 'not found' "$work/ldd.txt"; exit 1
fi
# (The prefix lies inside the build tree: what counts is where each path really leads.)
prefix=$(cd "$work/prefix" && pwd -P)
build_abs=$(cd "$build" && pwd -P)
while read -r name arrow path _; do
  [ "$arrow" = "=>" ] && [ -e "$path" ] || continue
  real=$(realpath "$path")
  case "$real" in
    "$prefix"/*) ;;
    "$build_abs"/*) echo "FAIL: the installed demo loads $name from the build tree: $real"; exit 1 ;;
  esac
done < "$work/ldd.txt"
status=0
"$source/tools/tesmo-demo-test.sh" "$demo" || status=1
"$source/tools/tesmo-demo-call-test.sh" "$demo" || status=1
[ "$status" -eq 0 ] && echo "the installed demo runs from its prefix"
exit "$status"
