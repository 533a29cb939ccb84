#!/usr/bin/env bash
# Sets everything up, builds a normal and an ASan+UBSan build and runs the
# whole test suite in both, then builds the 32-bit Windows plug-in and runs
# its tests under Wine (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS=0
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DVV_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Every test must pass on its first run. Only the tests that drive real
# windows (names containing "_window_": Xvfb and a toolkit, with timing) may
# be run again, up to three runs in all, to ride out timing flakes; they run
# in the release build only.
echo "== tests: release build"
ctest --test-dir build/release -j "$(nproc)" --output-on-failure -E "_window_"
echo "== tests: real windows (release build)"
ctest --test-dir build/release -j "$(nproc)" --output-on-failure --repeat until-pass:3 -R "_window_"
echo "== tests: ASan+UBSan build"
ctest --test-dir build/asan -j "$(nproc)" --output-on-failure -E "_window_"
linux=$SECONDS
echo "== set-up, Linux builds and their tests: $((linux / 60)) min $((linux % 60)) s"
bash scripts/test-windows.sh
echo "== Windows build and its tests under Wine: $(((SECONDS - linux) / 60)) min $(((SECONDS - linux) % 60)) s"
