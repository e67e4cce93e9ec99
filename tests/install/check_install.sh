#!/usr/bin/env bash
# library.install: installs this build into a fresh prefix, builds the C program there through
# pkg-config alone (as a user of the installed tree would) and runs it without any library path
# from the environment, comparing what it prints with the expected text, and pkg-config's
# version with the one the library reports.
#   check_install.sh <build dir> <work dir> <libdir below the prefix> <C compiler> <app.c> <expected.txt>
set -euo pipefail
build=$1 work=$2 libdir=$3 cc=$4 app=$5 expected=$6
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"
unset PKG_CONFIG_LIBDIR LD_LIBRARY_PATH
flags="${TESMO_EXTRA_CFLAGS:-} $(pkg-config --cflags --libs tesmoclient)"
echo "cc -std=c11 -Wall -Wextra -Werror app.c $flags"
# Linker warnings (a needed library not found) fail the check as compiler warnings do.
"$cc" -std=c11 -Wall -Wextra -Werror "$app" $flags -o "$work/app" 2> "$work/build.log" || { cat "$work/build.log"; exit 1; }
if [ -s "$work/build.log" ]; then cat "$work/build.log"; exit 1; fi
"$work/app" > "$work/output.txt"
diff -u "$expected" "$work/output.txt"
# pkg-config names the version the library reports of itself.
library=$(sed -n 's/^library \([^ ]*\) .*/\1/p' "$work/output.txt")
pc=$(pkg-config --modversion tesmoclient)
[ "$pc" = "$library" ] || { echo "pkg-config says version $pc, the library $library"; exit 1; }
echo "the installed tree builds and runs the program"
