#!/usr/bin/env bash
# End-to-end benchmark of the storage actions through the host (not a test):
# puts one ~64 MiB mixed file (text-like, binary and random parts, made
# deterministically) into a fresh storage with `vvhost exec vqPutFile` and
# extracts it again with `vvhost exec vqExtractFile`, with compression on and
# off, with and without a password, and does the same with `zip -5`/`unzip`,
# `7z a -mx=5`/`7z x` and `sqlite3 -A` on the same file. Every extracted file
# is compared with the original (cmp).
#
# The runs are interleaved: each run times every tool and configuration once,
# in turn, so that a machine whose speed drifts (other work on it) affects
# them alike. Printed per row: put and extract throughput in MB/s (10^6
# bytes of input per second, wall clock, median of VV_BENCH_RUNS runs), the
# container size, and the ratios to zip -5 / unzip of the same runs (put
# speed, extract speed, container size; each ratio is the median of the
# per-run ratios). Then the password rows against the same rows without a
# password, once as measured and once with the password check's fixed wait
# taken out of each action (the time a listing takes with the password less
# the time it takes without, in the same run).
#
# Each timed step is one process run, so the figures include starting the
# host and loading the plug-in; with a password every action also waits
# once for the password check (at least 256 ms, which the check takes on
# purpose), so the password rows of a small input mostly show that wait.
#
# Environment: VV_BENCH_BUILD (default build/bench) is the release build
# folder, built here when needed; VV_BENCH_RUNS (default 3) the number of
# runs; VV_BENCH_MIB (default 64) the size of the input in MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${VV_BENCH_BUILD:-build/bench}
runs=${VV_BENCH_RUNS:-3}
mib=${VV_BENCH_MIB:-64}

# Tools: the project's own set-up, plus the comparison tools when missing.
bash scripts/setup.sh
missing=()
for p in zip unzip sqlite3; do
  command -v "$p" >/dev/null 2>&1 || missing+=("$p")
done
command -v 7z >/dev/null 2>&1 || missing+=(p7zip-full)
if [ ${#missing[@]} -gt 0 ]; then
  echo "e2e: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# A release build of the host and the plug-in.
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j 2 --target vvhost veVazevid >/dev/null
host=$root/$dir/bin/vvhost

work=$root/$dir/e2e
mkdir -p "$work"
input=$work/mixed-${mib}MiB.bin

# The input: 1 MiB chunks in the repeating order text, binary, text, random,
# binary, text, binary, random (3/8 text-like, 3/8 binary, 1/4 random), all
# from one fixed-seed xorshift generator, so every run and every machine gets
# the same bytes.
make_input() {
  perl -e '
    use strict; use warnings;
    my ($mib, $path) = @ARGV;
    open(my $out, ">:raw", $path) or die "cannot write $path: $!";
    my $x = 2463534242;
    sub rnd { $x ^= ($x << 13) & 0xFFFFFFFF; $x ^= $x >> 17; $x ^= ($x << 5) & 0xFFFFFFFF; return $x; }
    my @words = qw(the of and to in is that for it as was with be by on not he this are or his from at which
      but have an they you were her she there been one all we their has would when if so no what can more out
      other into time only some could them these two may then do first any like my now over such our man me
      even most made after also did many before must through back years where much your way well down should
      because each just those people how too little state good very make world still own see men work long get
      here between both life being under never day same another know while last might us great old year off
      come since against go came right used take three storage page block header volume stream record file
      directory cipher checksum buffer offset length folder archive backup report invoice customer order);
    my @kinds = qw(t b t r b t b r);
    my $chunk = 1 << 20;
    for my $i (0 .. $mib - 1) {
      my $kind = $kinds[$i % 8];
      my $buf = "";
      if ($kind eq "t") {
        while (length($buf) < $chunk) {
          my $n = 4 + rnd() % 11;
          my @line = map { $words[rnd() % @words] } 1 .. $n;
          $buf .= sprintf("%06d ", rnd() % 1000000) if rnd() % 4 == 0;
          $buf .= ucfirst(join(" ", @line)) . (rnd() % 3 ? ".\n" : ",\n");
        }
      } elsif ($kind eq "b") {
        my $t = 1700000000 + $i * 65536;
        my $rec = 0;
        while (length($buf) < $chunk) {
          my $r = rnd();
          $t += $r % 3;
          $buf .= pack("VVvvf<", $rec++, $t, $r & 0x3FF, ($r >> 10) & 0x7, ($r >> 13) % 5000 / 16.0);
        }
      } else {
        $buf = pack("V*", map { rnd() } 1 .. $chunk / 4);
      }
      print $out substr($buf, 0, $chunk);
    }
    close($out) or die "cannot write $path: $!";
  ' "$mib" "$input"
}
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" -ne $((mib << 20)) ]; then
  echo "e2e: making the ${mib} MiB input file"
  make_input
fi
size=$(stat -c %s "$input")
name=$(basename "$input")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", b - a }'; }
mbps() { awk -v n="$size" -v s="$1" 'BEGIN { if (s > 0) printf "%.1f", n / 1e6 / s; else print "-" }'; }
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
# median of the numbers given as arguments
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# vvhost exec ACTION PARAMS...: fails unless the action answered true.
vv() {
  local output
  output=$("$host" exec "$@")
  if ! grep -qx 'result=true' <<<"$output"; then
    echo "e2e: vvhost exec $1 failed:" >&2
    echo "$output" >&2
    return 1
  fi
}

# Per configuration key: the put and extract seconds of every run, the
# container size and whether every extracted file was identical.
declare -A puts gets bytes check label lists
keys=()
config() {
  keys+=("$1")
  label[$1]=$2
  puts[$1]=""
  gets[$1]=""
  lists[$1]=""
  check[$1]="identical"
}
record() { # KEY PUT_SECONDS GET_SECONDS BOX
  puts[$1]+=" $2"
  gets[$1]+=" $3"
  bytes[$1]=$(folder_bytes "$4")
}

# One run of a veVazevid configuration: FLAG PASSWORD KEY
run_vv() {
  local flag=$1 password=$2 key=$3
  local box=$work/$key out=$work/$key-out t0 t1 t2
  rm -rf "$box" "$out"
  mkdir -p "$box" "$out"
  vv vqCreateStream "$box/store.vv" "$password" "$flag" || { check[$key]="FAILED (create)"; return; }
  t0=$(now)
  vv vqPutFile "$box/store.vv" "$input" "$password" "$flag" || { check[$key]="FAILED (put)"; return; }
  t1=$(now)
  vv vqExtractFile "$box/store.vv" "$name" "$password" "$out" "$flag" || { check[$key]="FAILED (extract)"; return; }
  t2=$(now)
  cmp -s "$input" "$out/$name" || check[$key]="DIFFERS"
  record "$key" "$(elapsed "$t0" "$t1")" "$(elapsed "$t1" "$t2")" "$box"
  # A listing: an action that does little else (with a password, little
  # besides the password check).
  t0=$(now)
  vv veVazevidGetFileList "$box/store.vv" "$password" "$flag" || { check[$key]="FAILED (list)"; return; }
  t1=$(now)
  lists[$key]+=" $(elapsed "$t0" "$t1")"
}

run_zip() {
  local box=$work/zip out=$work/zip-out t0 t1 t2
  rm -rf "$box" "$out"
  mkdir -p "$box" "$out"
  t0=$(now)
  zip -q -5 -j "$box/mixed.zip" "$input"
  t1=$(now)
  unzip -q -o "$box/mixed.zip" -d "$out"
  t2=$(now)
  cmp -s "$input" "$out/$name" || check[zip]="DIFFERS"
  record zip "$(elapsed "$t0" "$t1")" "$(elapsed "$t1" "$t2")" "$box"
}

run_7z() {
  local box=$work/7z out=$work/7z-out t0 t1 t2
  rm -rf "$box" "$out"
  mkdir -p "$box" "$out"
  t0=$(now)
  7z a -mx=5 -bd -bso0 -bsp0 "$box/mixed.7z" "$input" >/dev/null
  t1=$(now)
  7z x -bd -bso0 -bsp0 -y -o"$out" "$box/mixed.7z" >/dev/null
  t2=$(now)
  cmp -s "$input" "$out/$name" || check[7z]="DIFFERS"
  record 7z "$(elapsed "$t0" "$t1")" "$(elapsed "$t1" "$t2")" "$box"
}

run_sqlar() {
  local box=$work/sqlar out=$work/sqlar-out t0 t1 t2
  rm -rf "$box" "$out"
  mkdir -p "$box" "$out"
  t0=$(now)
  sqlite3 "$box/mixed.sqlar" -AcC "$work" "$name"
  t1=$(now)
  sqlite3 "$box/mixed.sqlar" -AxC "$out"
  t2=$(now)
  cmp -s "$input" "$out/$name" || check[sqlar]="DIFFERS"
  record sqlar "$(elapsed "$t0" "$t1")" "$(elapsed "$t1" "$t2")" "$box"
}

config vv-stored "veVazevid stored"
config vv-deflate "veVazevid deflate"
config vv-stored-pw "veVazevid stored + password"
config vv-deflate-pw "veVazevid deflate + password"
config zip "zip -5 / unzip"
config 7z "7z a -mx=5 / 7z x"
config sqlar "sqlite3 -A (sqlar)"

echo "e2e: input $name, $size bytes; $runs interleaved run(s), medians; $(nproc) cores"
for ((r = 0; r < runs; r++)); do
  run_vv 0 "" vv-stored
  run_vv 1 "" vv-deflate
  run_vv 0 "bench password" vv-stored-pw
  run_vv 1 "bench password" vv-deflate-pw
  run_zip
  run_7z
  run_sqlar
done

# ratio_of A B: median over the runs of A's speed / B's speed (seconds B / A).
ratio_of() {
  local -a a b
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  local rs=() i
  for ((i = 0; i < ${#a[@]} && i < ${#b[@]}; i++)); do
    rs+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { if (x > 0) printf "%.4f", y / x; else print 0 }')")
  done
  printf '%.2fx' "$(median "${rs[@]}")"
}

printf '%-30s %9s %9s %13s %7s %9s %9s %8s  %s\n' "tool / configuration" "put MB/s" "get MB/s" "container B" "input" \
  "put/zip" "get/unzip" "size/zip" "extracted file"
status=0
for key in "${keys[@]}"; do
  read -r -a p <<<"${puts[$key]}"
  read -r -a g <<<"${gets[$key]}"
  if [ ${#p[@]} -eq 0 ]; then
    printf '%-30s %s\n' "${label[$key]}" "${check[$key]}"
    status=1
    continue
  fi
  share=$(awk -v c="${bytes[$key]}" -v n="$size" 'BEGIN { printf "%.1f%%", 100 * c / n }')
  sizeratio=$(awk -v c="${bytes[$key]}" -v z="${bytes[zip]:-0}" 'BEGIN { if (z > 0) printf "%.1f%%", 100 * c / z; else print "-" }')
  printf '%-30s %9s %9s %13s %7s %9s %9s %8s  %s\n' "${label[$key]}" "$(mbps "$(median "${p[@]}")")" \
    "$(mbps "$(median "${g[@]}")")" "${bytes[$key]}" "$share" "$(ratio_of "${puts[$key]}" "${puts[zip]}")" \
    "$(ratio_of "${gets[$key]}" "${gets[zip]}")" "$sizeratio" "${check[$key]}"
  [ "${check[$key]}" = identical ] || status=1
done
echo
echo "with a password against the same configuration without (speed ratio, median of the runs):"
for kind in stored deflate; do
  printf '  %-8s put %s  extract %s\n' "$kind" "$(ratio_of "${puts[vv-$kind-pw]}" "${puts[vv-$kind]}")" \
    "$(ratio_of "${gets[vv-$kind-pw]}" "${gets[vv-$kind]}")"
done
# minus A B: A's seconds less B's, run by run.
minus() {
  local -a a b
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  local i
  for ((i = 0; i < ${#a[@]} && i < ${#b[@]}; i++)); do
    awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { printf " %.4f", x - y }'
  done
}
# The password check's fixed wait, run by run: a listing with the password
# less the same listing without.
declare -A waits
for kind in stored deflate; do waits[$kind]=$(minus "${lists[vv-$kind-pw]}" "${lists[vv-$kind]}"); done
read -r -a w <<<"${waits[stored]} ${waits[deflate]}"
if [ ${#w[@]} -gt 0 ]; then
  printf 'the same with the password check (%.0f ms: a listing with the password less one without) taken out of each action:\n' \
    "$(awk -v s="$(median "${w[@]}")" 'BEGIN { print s * 1000 }')"
  for kind in stored deflate; do
    printf '  %-8s put %s  extract %s\n' "$kind" \
      "$(ratio_of "$(minus "${puts[vv-$kind-pw]}" "${waits[$kind]}")" "${puts[vv-$kind]}")" \
      "$(ratio_of "$(minus "${gets[vv-$kind-pw]}" "${waits[$kind]}")" "${gets[vv-$kind]}")"
  done
fi
exit $status
