#!/usr/bin/env bash
# Benchmark of the storage tool (not a test), two figures:
#
# 1. Space given back: 2,000 files (1 to 64 KiB, text-like and random,
#    made deterministically) go into a fresh deflate storage with
#    `vvstore add`; 90 % of them are deleted with `vvstore rm` and the
#    storage is compacted with `vvstore compact`. Printed: the storage's
#    size before and after, the pages the remaining files need (pages in
#    use after compaction, from `vvstore info`), the size as a share of that
#    need, and the same files through `zip` (then `zip -d`) and `sqlite3 -A`
#    (then DELETE and VACUUM) for comparison. Every remaining file is
#    extracted and compared (cmp), and `vvstore check` must be clean.
# 2. Changing the password: `vvstore passwd` on a protected storage of
#    VV_BENCH_MIB MiB (default 100) and on one of 1 MiB, wall clock, best of
#    VV_BENCH_RUNS runs (default 3); each run changes the password and then
#    changes it back, and the figure is the mean of the two. The password
#    check on open takes at least 256 ms by design.
#
# Environment: VV_BENCH_BUILD (default build/bench) is the release build
# folder, built here when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${VV_BENCH_BUILD:-build/bench}
runs=${VV_BENCH_RUNS:-3}
mib=${VV_BENCH_MIB:-100}

bash scripts/setup.sh
missing=()
for p in zip sqlite3; do
  command -v "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "vvstore bench: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j 2 --target vvhost veVazevid vvstore >/dev/null
host=$root/$dir/bin/vvhost
store=$root/$dir/bin/vvstore
work=$root/$dir/vvstore-bench
rm -rf "$work"
mkdir -p "$work/files"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }
create() { "$host" exec vqCreateStream "$1" "$2" "$3" | grep -qx 'result=true'; }

# --- 1. compact -----------------------------------------------------------
perl -e '
  use strict; use warnings;
  my $dir = $ARGV[0];
  my $x = 88172645;
  sub rnd { $x ^= ($x << 13) & 0xFFFFFFFF; $x ^= $x >> 17; $x ^= ($x << 5) & 0xFFFFFFFF; return $x; }
  my @words = qw(storage page extent block header volume stream record file directory cipher checksum
    buffer offset length folder archive backup report invoice customer order the of and to in is);
  for my $i (0 .. 1999) {
    my $size = 1024 + rnd() % (63 * 1024);
    my $buf = "";
    if ($i % 2) {
      $buf .= pack("V", rnd()) while length($buf) < $size;
    } else {
      $buf .= $words[rnd() % @words] . (rnd() % 9 ? " " : "\n") while length($buf) < $size;
    }
    open(my $out, ">:raw", sprintf("%s/f%04d.dat", $dir, $i)) or die "$!";
    print $out substr($buf, 0, $size);
    close($out);
  }
' "$work/files"
names=()
gone=()
kept=()
for ((i = 0; i < 2000; i++)); do
  n=$(printf 'f%04d.dat' "$i")
  names+=("$n")
  if ((i % 10 == 7)); then kept+=("$n"); else gone+=("$n"); fi
done

s=$work/compact.vv
create "$s" "" 1
(cd "$work/files" && "$store" add -q "$s" "${names[@]}")
"$store" rm -q "$s" "${gone[@]}"
before=$(stat -c %s "$s")
t0=$(now)
"$store" compact -q "$s" >/dev/null
t1=$(now)
after=$(stat -c %s "$s")
info=$("$store" info "$s")
pages=$(sed -n 's/^pages: \([0-9]*\) .*/\1/p' <<<"$info")
free=$(sed -n 's/^free pages: \([0-9]*\)$/\1/p' <<<"$info")
page_size=$(sed -n 's/.*, page size \([0-9]*\),.*/\1/p' <<<"$info")
need=$(((pages - free) * page_size))
check=$("$store" check "$s" >/dev/null 2>&1 && echo clean || echo PROBLEMS)
"$store" x -q -C "$work/out" "$s"
same=identical
for n in "${kept[@]}"; do cmp -s "$work/files/$n" "$work/out/$n" || same=DIFFERS; done
[ "$(ls "$work/out" | wc -l)" -eq "${#kept[@]}" ] || same="WRONG COUNT"
kept_bytes=$(cd "$work/files" && cat "${kept[@]}" | wc -c)

(cd "$work/files" && zip -q -6 "$work/z.zip" "${names[@]}" && zip -q -d "$work/z.zip" "${gone[@]}")
zip_after=$(stat -c %s "$work/z.zip")
(cd "$work/files" && sqlite3 "$work/a.sqlar" -Ac "${names[@]}")
{
  echo "BEGIN;"
  for n in "${gone[@]}"; do echo "DELETE FROM sqlar WHERE name='$n';"; done
  echo "COMMIT; VACUUM;"
} | sqlite3 "$work/a.sqlar"
sqlar_after=$(stat -c %s "$work/a.sqlar")

pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }
echo "compact: 2000 files, 1800 deleted, ${#kept[@]} kept ($kept_bytes bytes)"
printf '%-36s %12s %12s %10s\n' "" "before" "after" "seconds"
printf '%-36s %12s %12s %10s\n' "vvstore compact" "$before" "$after" "$(elapsed "$t0" "$t1")"
printf '%-36s %12s\n' "pages in use after compact (bytes)" "$need"
printf '%-36s %12s\n' "size / pages in use" "$(pct "$after" "$need")"
printf '%-36s %12s\n' "size / zip after zip -d" "$(pct "$after" "$zip_after")"
printf '%-36s %12s\n' "size / sqlar after VACUUM" "$(pct "$after" "$sqlar_after")"
printf '%-36s %12s\n' "remaining files" "$same"
printf '%-36s %12s\n' "vvstore check" "$check"

# --- 2. passwd -----------------------------------------------------------
perl -e '
  my ($mib, $path) = @ARGV;
  my $x = 2463534242;
  open(my $out, ">:raw", $path) or die "$!";
  for my $i (1 .. $mib * 256) {
    my $buf = "";
    for (1 .. 1024) { $x ^= ($x << 13) & 0xFFFFFFFF; $x ^= $x >> 17; $x ^= ($x << 5) & 0xFFFFFFFF; $buf .= pack("V", $x); }
    print $out $buf;
  }
' "$mib" "$work/big.bin"
head -c 1048576 "$work/big.bin" >"$work/small.bin"

passwd_row() {
  local label=$1 file=$2 s=$work/pw-$2.vv best="" t0 t1
  create "$s" "first" 0
  VVSTORE_PASSWORD=first "$store" add -q -m stored "$s" "$work/$file"
  for ((r = 0; r < runs; r++)); do
    t0=$(now)
    "$store" passwd -q -p first --new-password second "$s"
    "$store" passwd -q -p second --new-password first "$s"
    t1=$(now)
    best=$(smaller "$best" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 2 }')")
  done
  printf '%-36s %12s %10s\n' "$label" "$(stat -c %s "$s")" "$best"
}
echo
echo "passwd: best of $runs run(s), seconds per change"
printf '%-36s %12s %10s\n' "" "storage B" "seconds"
passwd_row "passwd, ${mib} MiB storage" big.bin
passwd_row "passwd, 1 MiB storage" small.bin
