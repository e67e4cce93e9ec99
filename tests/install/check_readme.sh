#!/usr/bin/env bash
# library.readme: the README's examples are the files here, and they work against an installed
# tree. The README's first C block must equal readme_call.c and its first Java block Hello.java
# (library.java runs that one); then this build is installed into a fresh prefix, readme_call.c
# is built there through pkg-config alone, as the README says, and run against a Prosody of the
# test's own (tools/tesmo-demo-prosody.sh): alice logs in and calls bob's bare address, where
# nobody can answer (a call reaches only a full address), so the call is made, ends unanswered,
# and alice logs out. Without a server the test is skipped (77), under CI=true it fails.
#   check_readme.sh <source dir> <build dir> <work dir> <libdir below the prefix> <C compiler>
set -euo pipefail
source=$1 build=$2 work=$3 libdir=$4 cc=$5
here=$source/tests/install
FAILED=0
fail() { echo "FAIL: $*"; FAILED=1; }
# block <language>: the first fenced block of README.md opened with ```<language>.
block() { awk -v open='```'"$1" '!on && $0 == open { on = 1; next } on && $0 == "```" { exit } on { print }' "$source/README.md"; }
rm -rf "$work"
mkdir -p "$work"
block c > "$work/readme.c"
block java > "$work/Readme.java"
diff -u "$here/readme_call.c" "$work/readme.c" > "$work/c.diff" ||
  fail "README.md's C example is not tests/install/readme_call.c:"$'\n'"$(cat "$work/c.diff")"
diff -u "$here/Hello.java" "$work/Readme.java" > "$work/java.diff" ||
  fail "README.md's Java example is not tests/install/Hello.java:"$'\n'"$(cat "$work/java.diff")"

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"
unset PKG_CONFIG_LIBDIR LD_LIBRARY_PATH
flags="${TESMO_EXTRA_CFLAGS:-} $(pkg-config --cflags --libs tesmoclient)"
echo "cc -std=c11 -Wall -Wextra -Werror call.c $flags -o call"
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -Werror "$here/readme_call.c" $flags -o "$work/call" 2> "$work/build.log" ||
  { cat "$work/build.log"; exit 1; }
# Linker warnings (a needed library not found) fail as compiler warnings do.
if [ -s "$work/build.log" ]; then cat "$work/build.log"; exit 1; fi

. "$source/tools/tesmo-demo-prosody.sh"
trap demo_prosody_stop EXIT
if ! demo_prosody_start "$work/server"; then
  if [ "${CI:-}" = true ]; then echo "FAIL: no XMPP server"; exit 1; fi
  echo "SKIP: no XMPP server"; exit 77
fi
status=0
timeout 120 "$work/call" localhost "$DEMO_PROSODY_PORT" "$DEMO_PROSODY_CA" alice@localhost wonderland bob@localhost \
  > "$work/output.txt" 2> "$work/call.err" || status=$?
cat "$work/output.txt"
[ "$status" -eq 1 ] || fail "the unanswered call's exit status: expected 1, got $status"
# No answer comes: the server refuses the offer to a bare address, which ends the call as
# ConnectionFailed (1).
expected="login: 0
created: 0
answered: -1
ended: 1
logged out: 0"
[ "$(cat "$work/output.txt")" = "$expected" ] || fail "the steps: expected [$expected], got [$(cat "$work/output.txt")]"
grep -q 'Sanitizer\|runtime error' "$work/call.err" && fail "sanitizer reports: $(grep -m5 'Sanitizer\|runtime error' "$work/call.err")"
[ "$FAILED" -eq 0 ] || { echo "--- errors"; tail -20 "$work/call.err"; exit 1; }
echo "the README's C example builds against the installed tree and runs"
