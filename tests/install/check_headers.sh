#!/usr/bin/env bash
# library.headers: installs this build into a fresh prefix and compiles every header installed
# there alone, with nothing but `pkg-config --cflags tesmoclient`: as C11 (what a C program or
# another language's FFI includes) and, when a C++ compiler is given, as C++ (they are declared
# inside extern "C"). A header that needs one that is not installed fails here.
#   check_headers.sh <build dir> <work dir> <libdir below the prefix> <C compiler> [<C++ compiler>]
set -euo pipefail
build=$1 work=$2 libdir=$3 cc=$4 cxx=${5:-}
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
export PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig"
unset PKG_CONFIG_LIBDIR CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH
cflags=$(pkg-config --cflags tesmoclient)
include=$(pkg-config --variable=includedir tesmoclient)/tesmoclient
[ -d "$include" ] || { echo "FAIL: no installed headers at [$include]"; exit 1; }
case "$cflags" in *"-I$include"*) ;; *) echo "FAIL: pkg-config's flags [$cflags] do not name $include"; exit 1 ;; esac
failed=() count=0
while IFS= read -r header; do
  count=$((count + 1))
  printf '#include "%s"\n' "$header" > "$work/one.c"
  # shellcheck disable=SC2086
  if ! "$cc" -std=c11 -Wall -Wextra -Werror -fsyntax-only $cflags "$work/one.c" 2> "$work/one.log"; then
    failed+=("$header (C)"); sed -n 1,5p "$work/one.log"
  fi
  if [ -n "$cxx" ]; then
    cp "$work/one.c" "$work/one.cpp"
    # shellcheck disable=SC2086
    if ! "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only $cflags "$work/one.cpp" 2> "$work/one.log"; then
      failed+=("$header (C++)"); sed -n 1,5p "$work/one.log"
    fi
  fi
done < <(cd "$include" && find . -name '*.h' | sed 's|^\./||' | LC_ALL=C sort)
[ "$count" -gt 0 ] || { echo "FAIL: no header is installed under $include"; exit 1; }
if ((${#failed[@]})); then
  echo "FAIL: ${#failed[@]} of $count installed headers do not compile alone:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "all $count installed headers compile alone with: $(echo $cflags)"
