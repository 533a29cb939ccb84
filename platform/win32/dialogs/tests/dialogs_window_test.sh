#!/usr/bin/env bash
# Runs the Win32 dialog window tests (a GoogleTest program that shows dialogs
# and drives them from a second thread) under Wine on a private Xvfb display:
#   dialogs_window_test.sh LOCALE WINE PROGRAM
# LOCALE is the locale Wine runs in (its ANSI code page follows from it), or
# "default" for the environment's. Exit 77 (skipped) when Xvfb or xdotool is
# missing.
set -u
locale=$1 wine=$2 program=$3
source "$(dirname "$0")/../../../../scripts/xvfb-lib.sh" || { echo "FAIL: scripts/xvfb-lib.sh not found"; exit 1; }
xvfb_require_tools
xvfb_start 260
xvfb_prepare_wine "$wine"
if [ "$locale" = default ]; then
  "$wine" "$program" --gtest_color=no
else
  LC_ALL=$locale "$wine" "$program" --gtest_color=no
fi
