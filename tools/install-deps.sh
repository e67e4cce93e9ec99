#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
set -euo pipefail
PACKAGES=(
  # one package per line, so that additions merge cleanly
  cmake
  ninja-build
  g++
  clang
  libclang-rt-14-dev
  lld
  ccache
  pkg-config
  python3
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libicu-dev
  unicode-data
  bzip2
  libssl-dev
  zlib1g-dev
  openssl
  gstreamer1.0-tools
  gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad
  gstreamer1.0-libav
  openjdk-17-jdk-headless
  junit4
  libxml2-utils
  valgrind
  libxml2-dev
  locales
  libexpat1-dev
  rapidjson-dev
  curl
  python3-websockets
  libgstreamer-plugins-base1.0-dev
  tshark
  prosody
  prosody-modules
  python3-slixmpp
  python3-lxml
  python3-xmlschema
  coturn
  tinyproxy
  squid
  python3-ntlm-auth
  stunnel4
  libnice-dev
  sox
  espeak-ng
  python3-numpy
  python3-scipy
  libsamplerate0-dev
  libspeexdsp-dev
  libopus-dev
  libspeex-dev
  libwebrtc-audio-processing-dev
  libspandsp-dev
  libfftw3-dev
  libyuv-dev
  ffmpeg
  libsrtp2-dev
  x264
  libopenh264-dev
  vpx-tools
  libvpx-dev
  libjpeg-turbo-progs
  libturbojpeg0-dev
  libswscale-dev
  libavcodec-dev
  libx264-dev
  libegl-dev
  libgles-dev
  libegl-mesa0
  libeigen3-dev
  libidn-dev
  idn
  libfreetype-dev
  libglu1-mesa-dev
  fonts-dejavu-core
  jq
  imagemagick
  nftables
  python3-gst-1.0
  gir1.2-nice-0.1
  gstreamer1.0-nice
  python3-matplotlib
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
