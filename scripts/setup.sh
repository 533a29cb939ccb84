#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# they are missing, and builds the libraries the Windows build needs that
# Debian ships only as source (libbzip2, libdeflate and GoogleTest for
# mingw-w64). Safe to run again: what is there already is kept. `setup.sh
# fuzz` adds clang with its libFuzzer and sanitizer runtimes for
# scripts/fuzz.sh.
set -euo pipefail
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The Windows build and its tests: the i686 mingw-w64 compiler, zlib for it,
# GoogleTest's sources, and Wine with its 32-bit part (wine32 comes from the
# i386 architecture; installing it upgrades some amd64 packages, so it
# happens here and never inside a test). fonts-wine holds the faces the Win32
# dialogs ask for ("MS Sans Serif" with its Cyrillic glyphs); Wine only
# recommends it, and a machine that skips recommended packages would show
# the dialogs in another font.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup: adding the i386 architecture (for wine32)"
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
fi

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev
          zlib1g-dev libbz2-dev libdeflate-dev libcrypto++-dev libcli11-dev
          libfltk1.3-dev xvfb xdotool imagemagick
          g++-mingw-w64-i686-posix libz-mingw-w64-dev googletest dpkg-dev
          wine wine32:i386 fonts-wine)
if [ "${1:-}" = fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi
missing=()
for p in "${packages[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi

# apt-get source needs deb-src entries: adds ones that mirror the configured
# binary sources when there are none.
ensure_deb_src() {
  if ! apt-get indextargets 2>/dev/null | grep -q '^Identifier: Sources'; then
    echo "setup: adding deb-src entries that mirror the configured sources"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        $SUDO tee /etc/apt/sources.list.d/vv-deb-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list |
        $SUDO tee /etc/apt/sources.list.d/vv-deb-src.list >/dev/null
    fi
    $SUDO apt-get update -qq
  fi
}

# Libraries built for mingw-w64, installed under one prefix that the
# toolchain file (cmake/mingw-w64-i686.cmake) searches.
prefix=${VV_MINGW_PREFIX:-/opt/vv-mingw32}
recipe=2  # raise when the way these libraries are built changes
stamp=$prefix/.vv-setup-$recipe
if [ ! -f "$stamp" ]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cc=i686-w64-mingw32-gcc-posix
  $SUDO mkdir -p "$prefix/include" "$prefix/lib"

  # libbzip2 from the source package Debian serves for its bzip2.
  ensure_deb_src
  echo "setup: building libbzip2 for mingw-w64 from Debian's bzip2 source"
  (cd "$work" && apt-get source -qq bzip2 >/dev/null 2>&1)
  src=$(find "$work" -maxdepth 1 -type d -name 'bzip2-*' | head -1)
  [ -n "$src" ] || { echo "setup: apt-get source bzip2 gave no source tree" >&2; exit 1; }
  # Built as on any other system: bzlib.h's Windows branch (which includes
  # <windows.h> and declares the functions __stdcall) is switched off, so
  # the library has the C convention of its other builds and code that
  # includes bzlib.h stays free of <windows.h>.
  sed -i '0,/^#ifdef _WIN32$/s//#if 0 \/* built for mingw-w64 with the C convention *\//' "$src/bzlib.h"
  grep -q '^#if 0 /\* built for mingw-w64' "$src/bzlib.h" ||
    { echo "setup: bzlib.h has no Windows branch to switch off" >&2; exit 1; }
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    "$cc" -O2 -c "$src/$f.c" -o "$work/$f.o"
  done
  i686-w64-mingw32-ar rcs "$work/libbz2.a" "$work"/*.o
  $SUDO install -m 644 "$src/bzlib.h" "$prefix/include/bzlib.h"
  $SUDO install -m 644 "$work/libbz2.a" "$prefix/lib/libbz2.a"

  echo "setup: building GoogleTest for mingw-w64 from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" -DVV_MINGW_PREFIX="$prefix" \
        -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$work/gtest" -j "$(nproc)" >/dev/null
  $SUDO cmake --install "$work/gtest" >/dev/null
  $SUDO touch "$stamp"
fi

# libdeflate for mingw-w64 from Debian's libdeflate source (the static
# library only: its C files and the x86 feature detection), so the Windows
# build codes deflate blocks as fast as the Linux one. Its own stamp: the
# libraries above need not be built again for it.
deflate_stamp=$prefix/.vv-libdeflate-1
if [ ! -f "$deflate_stamp" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  ensure_deb_src
  echo "setup: building libdeflate for mingw-w64 from Debian's libdeflate source"
  (cd "$work" && apt-get source -qq libdeflate >/dev/null 2>&1)
  src=$(find "$work" -maxdepth 1 -type d -name 'libdeflate-*' | head -1)
  [ -n "$src" ] && [ -f "$src/libdeflate.h" ] || { echo "setup: apt-get source libdeflate gave no source tree" >&2; exit 1; }
  for f in "$src"/lib/*.c "$src"/lib/x86/*.c; do
    i686-w64-mingw32-gcc-posix -O2 -I"$src" -c "$f" -o "$work/$(basename "$(dirname "$f")")_$(basename "$f" .c).o"
  done
  i686-w64-mingw32-ar rcs "$work/libdeflate.a" "$work"/*.o
  $SUDO mkdir -p "$prefix/include" "$prefix/lib"
  $SUDO install -m 644 "$src/libdeflate.h" "$prefix/include/libdeflate.h"
  $SUDO install -m 644 "$work/libdeflate.a" "$prefix/lib/libdeflate.a"
  $SUDO touch "$deflate_stamp"
fi

# CLI11 is header-only: the mingw-w64 build takes Debian's headers from the
# same prefix.
if [ ! -f "$prefix/include/CLI/CLI.hpp" ]; then
  $SUDO mkdir -p "$prefix/include"
  $SUDO cp -r /usr/include/CLI "$prefix/include/"
fi
