#!/usr/bin/env bash
# Builds the 32-bit Windows plug-in and host with mingw-w64:
# build/windows/bin/veVazevid.dll and build/windows/bin/vvhost.exe, with the
# test programs beside them in build/windows/ (run them with
# scripts/test-windows.sh). Sets up what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=${VV_WINDOWS_BUILD_DIR:-build/windows}
# -O2: GCC 12's -O3 warns falsely (-Wrestrict) inside std::string.
[ -f "$dir/build.ninja" ] ||
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-i686.cmake" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
