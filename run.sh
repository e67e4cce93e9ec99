#!/usr/bin/env bash
# Builds the release library and installs its public headers, libtesmoclient.so, a pkg-config
# file, the Java classes (lib/tesmoclient.jar) and the demo program into ./out, so that an
# application can link it:
#   PKG_CONFIG_PATH=$PWD/out/lib/pkgconfig pkg-config --cflags --libs tesmoclient
# then shows a call: it starts an XMPP server of its own on a free loopback port (its own
# certificate, users alice and bob), runs the installed `tesmo-demo call` against it and stops it.
# TESMO_DEMO_HOLD sets how long the call is held (seconds, 3 by default).
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_TESTS=OFF -DTESMO_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$PWD/out" -DCMAKE_INSTALL_LIBDIR=lib
cmake --build build/release -j "${JOBS:-$(nproc)}"
cmake --install build/release
echo "installed into $PWD/out; build a program with:"
echo "  PKG_CONFIG_PATH=$PWD/out/lib/pkgconfig cc app.c \$(pkg-config --cflags --libs tesmoclient)"
echo "and a Java program with:"
echo "  javac -cp $PWD/out/lib/tesmoclient.jar App.java && java -cp $PWD/out/lib/tesmoclient.jar:. -Djava.library.path=$PWD/out/lib App"

. tools/tesmo-demo-prosody.sh
server_dir=$(mktemp -d)
trap 'demo_prosody_stop; rm -rf "$server_dir"' EXIT
echo "== the demo call: alice and bob through a local XMPP server"
demo_prosody_start "$server_dir"
echo "server: 127.0.0.1:$DEMO_PROSODY_PORT (its log: $server_dir/prosody.log while it runs)"
status=0
out/bin/tesmo-demo call --host localhost --port "$DEMO_PROSODY_PORT" --ca "$DEMO_PROSODY_CA" \
  --hold "${TESMO_DEMO_HOLD:-3}" 2> "$server_dir/demo.err" || status=$?
if [ "$status" -ne 0 ]; then
  # 126 and 127 come from the loader or the shell (the program did not start); anything else is
  # the demo's own failure, whose error output holds the library's log.
  case "$status" in
    126|127) echo "the installed demo could not be started (exit $status):" >&2 ;;
    *) echo "the demo call failed (exit $status); the last lines of its error output:" >&2 ;;
  esac
  tail -20 "$server_dir/demo.err" >&2
fi
exit "$status"
