#!/usr/bin/env bash
# Sets up, builds the 32-bit Windows plug-in, host and test programs
# (scripts/build-windows.sh) and runs the tests under Wine, in a Wine prefix
# of their own inside the build folder. Each test program is one CTest test
# there (starting an emulated process costs far more than a test case). The
# tests that cross between the builds (crossbuild/) also need the Linux
# release build, which is built (or brought up to date) first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build-windows.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
export VV_LINUX_BUILD="$PWD/build/release"
dir=${VV_WINDOWS_BUILD_DIR:-build/windows}
export WINEPREFIX="$PWD/$dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== making the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
fi
# Ends this prefix's Wine server when the tests are over.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Every test must pass on its first run; only the tests that drive real
# windows (names containing "_window_": Xvfb, Wine's window system, timing)
# may run again, up to three runs in all, as in scripts/test.sh.
echo "== tests: Windows build under Wine"
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure -E "_window_"
echo "== tests: real windows (Windows build under Wine)"
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure --repeat until-pass:3 -R "_window_"
