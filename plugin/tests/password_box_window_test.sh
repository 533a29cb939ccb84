#!/usr/bin/env bash
# The password input box through the plug-in, in a real window on a private
# Xvfb display: reading a line of a stored file that has a password of its
# own asks for that password.
#   password_box_window_test.sh OUTDIR ok|esc STORAGE HOST...
# STORAGE is the protected golden container (password "golden"; own.txt has
# its own password "mine" and begins with the line "south hill"); HOST... is
# the command that runs the host (build/bin/vvhost, or wine and vvhost.exe).
# "ok" first confirms a wrong password (the box must ask again), then types
# the right one and presses Enter: the line comes back. "esc" types the
# right password and presses Esc: the action fails with vqST-004. The box
# must mask what is typed: two different passwords of the same length must
# look the same on screen. A screenshot of the open box goes to
# OUTDIR/password-box-<mode>.png.
# Exit 77 (skipped) when Xvfb, xdotool or ImageMagick is missing.
set -u
outdir=$1 mode=$2 storage=$3
shift 3
source "$(dirname "$0")/../../scripts/xvfb-lib.sh" || { echo "FAIL: scripts/xvfb-lib.sh not found"; exit 1; }
xvfb_require_tools
xvfb_require_imaging
xvfb_tempfile out
xvfb_tempfile errors
xvfb_tempfile shot1
xvfb_tempfile shot2
work=$(mktemp -d) || { echo "FAIL: cannot make a folder"; exit 1; }
cp "$storage" "$work/store.sfs" || { echo "FAIL: cannot copy $storage"; rm -rf "$work"; exit 1; }
xvfb_start 180
trap 'xvfb_cleanup; rm -rf "$work"' EXIT
xvfb_prepare_wine "$1"
cd "$work" || exit 1

# Keys go through the X test extension to the focused box, as a keyboard's
# would: an event sent to one window (xdotool --window) loses its key release
# when Enter closes that window.
press() { xdotool key "$@" 2>/dev/null; }
# Replaces the text of the focused edit box by $1.
type_text() {
  press Home shift+End
  xdotool type --delay 20 "$1" 2>/dev/null
  sleep 0.3
}
# Waits for a visible password box and focuses it; its id goes to $win.
next_box() {
  local _
  win=""
  for _ in $(seq 300); do
    win=$(xdotool search --onlyvisible --name "Password for" 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || return 1
  sleep 0.5
  xdotool windowfocus "$win" 2>/dev/null
  sleep 0.2
}
# Waits until no password box is visible.
box_gone() {
  local _
  for _ in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name "Password for" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

"$@" exec vqLoadTXTLineFromStream store.sfs golden own.txt 0 0 >"$out" 2>"$errors" &
host=$!
win=""
if ! next_box; then echo "FAIL: the password box never appeared"; kill "$host"; cat "$out" "$errors"; exit 1; fi
name=$(xdotool getwindowname "$win" 2>/dev/null)
[ "$name" = 'Password for "own.txt"' ] || { echo "FAIL: caption is \"$name\""; kill "$host"; exit 1; }
if [ "$mode" = ok ]; then
  # A wrong password: the box asks again.
  type_text "nope"
  press Return
  box_gone || { echo "FAIL: Enter did not close the box"; kill "$host"; exit 1; }
  if ! next_box; then echo "FAIL: a wrong password was not asked again"; kill "$host"; cat "$out" "$errors"; exit 1; fi
fi
# The edit box has the focus when the box opens.
type_text "mmmm"
xvfb_grab "$shot1"
type_text "mine"
xvfb_grab "$shot2"
xvfb_screenshot "$outdir/password-box-$mode.png"
if [ "$mode" = ok ]; then key=Return; else key=Escape; fi
press "$key"
if ! xvfb_wait_exit "$host"; then echo "FAIL: the password box did not close"; kill "$host"; exit 1; fi
wait "$host"
tr -d '\r' <"$out" >"$out.txt"
mv "$out.txt" "$out"
cat "$out"
differing=$(xvfb_pixels_differing "$shot1" "$shot2")
echo "pixels differing between \"mmmm\" and \"mine\" typed: $differing"
[ "$differing" -eq 0 ] || { echo "FAIL: the typed password shows on screen"; exit 1; }
if [ "$mode" = ok ]; then
  expected=$'result=true\n[veVazevidError]=vqST-000\n[vqLineFromStorageTXT]=south hill'
else
  expected=$'result=false\n[veVazevidError]=vqST-004'
fi
[ "$(cat "$out")" = "$expected" ] || { echo "FAIL: expected"; echo "$expected"; exit 1; }
echo "PASS"
