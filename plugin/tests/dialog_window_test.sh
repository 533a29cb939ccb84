#!/usr/bin/env bash
# Opens a parameter dialog in a real window on a private Xvfb display through
# the host's edit mode, answers it with xdotool and checks the slots the host
# prints.
#   dialog_window_test.sh OUTDIR put-ok|put-esc|extract-ok|readline-ok HOST...
# HOST... is the command that runs the host (build/bin/vvhost, or wine and
# vvhost.exe). "put-ok" types into the put dialog and presses Enter;
# "put-esc" types and presses Esc; "extract-ok" fills the extract dialog,
# folder row included; "readline-ok" fills the line-reading dialog, whose
# tab order reaches the stored file's name before the password, and leaves
# its check box as opened from a flag slot that is not "1". A screenshot of the open dialog goes to
# OUTDIR/dialog-<mode>.png.
# Exit 77 (skipped) when Xvfb or xdotool is missing.
set -u
outdir=$1 mode=$2
shift 2
source "$(dirname "$0")/../../scripts/xvfb-lib.sh" || { echo "FAIL: scripts/xvfb-lib.sh not found"; exit 1; }
xvfb_require_tools
xvfb_tempfile out
xvfb_tempfile errors
xvfb_start 90
xvfb_prepare_wine "$1"

case $mode in
  put-*) "$@" edit 1 --slot "old1" --slot "old2" --slot "old3" --slot 1 >"$out" 2>"$errors" & ;;
  extract-ok) "$@" edit 2 --slot "old1" --slot "old2" --slot "old3" --slot "old4" --slot 0 >"$out" 2>"$errors" & ;;
  readline-ok) "$@" edit 3 --slot "old1" --slot "old2" --slot "old3" --slot "old4" --slot yes >"$out" 2>"$errors" & ;;
  *) echo "FAIL: unknown mode $mode"; exit 1 ;;
esac
host=$!
if ! xvfb_wait_window "veVazevid"; then echo "FAIL: the dialog window never appeared"; kill "$host"; cat "$out" "$errors"; exit 1; fi
win=$xvfb_window
sleep 0.5
xdotool windowfocus "$win" 2>/dev/null
sleep 0.2
# Keys go through the X test extension to the focused window, as a
# keyboard's would. The OK button has the focus (tab order 0); two Tabs
# reach Edit1. Home, Shift+End selects a box's text, typing replaces it.
press() { xdotool key "$@" 2>/dev/null; }
type_text() {
  press Home shift+End
  xdotool type --delay 20 "$1" 2>/dev/null
}
press Tab Tab
type_text "new-store.vv"
press Tab
type_text "disk.txt"
press Tab
type_text "pw"
case $mode in
  extract-ok)
    # Tab order: Edit3, then the folder box Edit4, then the check box.
    press Tab
    type_text "out-folder"
    ;;
  readline-ok)
    # Tab order: Edit1, the file Edit3, the password Edit2, the line Edit4.
    press Tab
    type_text "7"
    ;;
esac
# Next in tab order is the check box: Space turns it over (the line-reading
# run leaves it as it opened).
if [ "$mode" = readline-ok ]; then press Tab; else press Tab space; fi
sleep 0.3
xvfb_screenshot "$outdir/dialog-$mode.png"
if [ "$mode" = put-esc ]; then press Escape; else press Return; fi
if ! xvfb_wait_exit "$host"; then echo "FAIL: the dialog did not close"; kill "$host"; exit 1; fi
wait "$host"
tr -d '\r' <"$out" >"$out.txt" && mv "$out.txt" "$out"
cat "$out"
case $mode in
  put-ok) expected=$'result=true\nslot1=new-store.vv\nslot2=disk.txt\nslot3=pw\nslot4=0' ;;
  put-esc) expected=$'result=false\nslot1=old1\nslot2=old2\nslot3=old3\nslot4=1' ;;
  extract-ok) expected=$'result=true\nslot1=new-store.vv\nslot2=disk.txt\nslot3=pw\nslot4=out-folder\nslot5=1' ;;
  readline-ok) expected=$'result=true\nslot1=new-store.vv\nslot2=pw\nslot3=disk.txt\nslot4=7\nslot5=0' ;;
esac
[ "$(cat "$out")" = "$expected" ] || { echo "FAIL: expected"; echo "$expected"; exit 1; }
echo "PASS"
