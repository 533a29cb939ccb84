#!/usr/bin/env bash
# The Windows build (under Wine) against the Linux build (folder in
# VV_LINUX_BUILD):
#
#   cross_test.sh host C_HOST_EXE PLUGIN_DLL
#       runs the C host with the Windows DLL and with the Linux library in
#       fresh folders; both must pass their checks and print the same
#       transcript.
#   cross_test.sh storages STORAGE_SET_EXE
#       both builds write the storage set; the files must be byte for byte
#       the same, and each build must read what the other wrote.
set -euo pipefail
linux=${VV_LINUX_BUILD:?set VV_LINUX_BUILD to the Linux build folder (scripts/test-windows.sh does)}
wine=${VV_WINE:-wine}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

case $1 in
  host)
    mkdir "$work/linux" "$work/windows"
    "$linux/crossbuild/c_host" "$linux/bin/libveVazevid.so" "$work/linux" > "$work/linux.txt" ||
      { cat "$work/linux.txt"; fail "the C host failed its checks with the Linux build"; }
    "$wine" "$2" "$3" "$work/windows" > "$work/windows.txt" ||
      { cat "$work/windows.txt"; fail "the C host failed its checks with the Windows build"; }
    grep -q "^all checks passed$" "$work/windows.txt" || fail "the Windows transcript is incomplete"
    diff "$work/linux.txt" "$work/windows.txt" || fail "the transcripts differ (Linux <, Windows >)"
    echo "the C host saw the same results and variables from both builds ($(grep -c '^exec ' "$work/windows.txt") actions run)"
    ;;
  storages)
    mkdir "$work/linux" "$work/windows"
    "$linux/crossbuild/storage_set" write "$work/linux" || fail "the Linux build could not write the set"
    "$wine" "$2" write "$work/windows" || fail "the Windows build could not write the set"
    files=$(cd "$work/linux" && ls)
    [ -n "$files" ] || fail "no storage written"
    [ "$files" = "$(cd "$work/windows" && ls)" ] || fail "the two builds wrote different files"
    for f in $files; do
      cmp "$work/linux/$f" "$work/windows/$f" || fail "$f differs between the builds"
    done
    "$linux/crossbuild/storage_set" check "$work/windows" > "$work/linux-reads.txt" ||
      { cat "$work/linux-reads.txt"; fail "the Linux build cannot read what the Windows build wrote"; }
    "$wine" "$2" check "$work/linux" > "$work/windows-reads.txt" ||
      { cat "$work/windows-reads.txt"; fail "the Windows build cannot read what the Linux build wrote"; }
    tr -d '\r' < "$work/windows-reads.txt" | diff "$work/linux-reads.txt" - || fail "the two reads differ"
    echo "$(echo "$files" | wc -w) files byte for byte the same; $(wc -l < "$work/linux-reads.txt") stored files read across"
    ;;
  *)
    echo "usage: cross_test.sh host|storages ..." >&2
    exit 2
    ;;
esac
