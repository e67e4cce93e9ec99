#!/usr/bin/env bash
# Builds the release library and installs its public headers, libtesmoclient.so and a
# pkg-config file into ./out, so that an application can link it:
#   PKG_CONFIG_PATH=$PWD/out/lib/pkgconfig pkg-config --cflags --libs tesmoclient
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMO_TESTS=OFF -DTESMO_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX="$PWD/out" -DCMAKE_INSTALL_LIBDIR=lib
cmake --build build/release -j "${JOBS:-$(nproc)}"
cmake --install build/release
echo "installed into $PWD/out; build a program with:"
echo "  PKG_CONFIG_PATH=$PWD/out/lib/pkgconfig cc app.c \$(pkg-config --cflags --libs tesmoclient)"
