#!/usr/bin/env bash
# The progress line of vvstore on a real pseudo-terminal (made by script(1))
# and never in a pipe or a file.
#   progress_terminal_test.sh VVSTORE WORKDIR
set -euo pipefail
vvstore=$1
work=$2/progress-terminal
command -v script >/dev/null || { echo "script(1) is missing: skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
head -c 8000000 /dev/urandom > big.bin

# A new storage, made by the create action through vvhost (built beside).
vvhost="$(dirname "$vvstore")/vvhost"
[ -x "$vvhost" ] || { echo "vvhost is missing: skipped"; exit 77; }
"$vvhost" exec vqCreateStream store.vv "" 1 >/dev/null

# In a pipe: no progress, nothing on standard error.
"$vvstore" add store.vv big.bin 2>pipe-err.txt | cat
if [ -s pipe-err.txt ]; then echo "standard error in a pipe was not empty:"; cat -v pipe-err.txt; exit 1; fi
"$vvstore" x -C out store.vv 2>pipe-err.txt | cat
[ ! -s pipe-err.txt ] || { echo "x wrote to standard error in a pipe"; exit 1; }
cmp big.bin out/big.bin

# On a terminal: the line with done / total, rate and time left.
script -q -e -c "'$vvstore' x -C out2 store.vv" tty-x.txt >/dev/null
script -q -e -c "'$vvstore' add store.vv big.bin" tty-add.txt >/dev/null
cmp big.bin out2/big.bin
for f in tty-x.txt tty-add.txt; do
  if ! grep -a -q $'\rbig.bin  .* / 7.63 MiB' "$f"; then
    echo "no progress line in $f:"; cat -v "$f"; exit 1
  fi
done
# -q keeps the terminal quiet.
script -q -e -c "'$vvstore' -q x -C out3 store.vv" tty-quiet.txt >/dev/null
if grep -a -q 'MiB' tty-quiet.txt; then echo "-q showed progress:"; cat -v tty-quiet.txt; exit 1; fi
echo "progress line on a terminal only: ok"
