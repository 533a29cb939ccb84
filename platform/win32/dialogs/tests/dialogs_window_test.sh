#!/usr/bin/env bash
# Runs the Win32 dialog window tests (a GoogleTest program that shows dialogs
# and drives them from a second thread) under Wine on a private Xvfb display:
#   dialogs_window_test.sh default WINE PROGRAM
#   dialogs_window_test.sh LOCALE CODEPAGE WINE PROGRAM
# LOCALE is the locale Wine runs in (its ANSI code page follows from it, and
# the tests check that it is CODEPAGE); "default" keeps the environment's.
# Exit 77 (skipped) when Xvfb or xdotool is missing.
set -u
locale=$1
shift
if [ "$locale" != default ]; then
  export LC_ALL=$locale VV_ANSI_CODE_PAGE=$1
  shift
fi
wine=$1 program=$2
source "$(dirname "$0")/../../../../scripts/xvfb-lib.sh" || { echo "FAIL: scripts/xvfb-lib.sh not found"; exit 1; }
xvfb_require_tools
xvfb_start 260
xvfb_prepare_wine "$wine"
"$wine" "$program" --gtest_color=no
