#!/usr/bin/env bash
# Peak memory benchmark (not a test): the largest resident size of one
# process that puts, replaces (puts again, into the pages a former
# replacement freed), extracts or reads one line of a 1 GiB file through the
# storage actions (vvhost), stored and with deflate, and that adds and
# extracts it with the PPMd methods (vvstore add -m 3 / -m 4, vvstore x),
# where each coding thread holds its model. Measured with /usr/bin/time
# (maximum resident set size). The 1 GiB file repeats a 1 MiB text-like
# piece, so it has lines throughout; line reading asks for its last line.
#
# Environment: VV_BENCH_BUILD (default build/bench) is the release build
# folder, built here when needed; VV_BENCH_MIB (default 1024) the size in
# MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${VV_BENCH_BUILD:-build/bench}
mib=${VV_BENCH_MIB:-1024}

bash scripts/setup.sh
if [ ! -x /usr/bin/time ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq time
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVV_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$dir" -j 2 --target vvhost veVazevid vvstore >/dev/null
host=$root/$dir/bin/vvhost
store=$root/$dir/bin/vvstore

work=$root/$dir/memory
mkdir -p "$work"
input=$work/text-${mib}MiB.txt
if [ ! -f "$input" ] || [ "$(stat -c %s "$input")" -ne $((mib << 20)) ]; then
  echo "memory: making the ${mib} MiB input"
  perl -e 'my $s = ""; my $i = 0;
    while (length($s) < 1048576) { $s .= "record " . $i++ . " of the long text, with some words to compress\n"; }
    print substr($s, 0, 1048576);' >"$work/piece.txt"
  for ((i = 0; i < mib; i++)); do cat "$work/piece.txt"; done >"$input"
fi
name=$(basename "$input")
lines=$(tr -cd '\n' <"$input" | wc -c)
last=$lines  # the text ends inside a line: that line is the last one
[ "$(tail -c 1 "$input")" = "" ] && last=$((lines - 1))

# peak COMMAND...: runs it and prints its maximum resident size in MiB.
peak() {
  local kib
  kib=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
  awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }'
}
vvpeak() {
  local out kib
  out=$(/usr/bin/time -f 'PEAK %M' "$host" exec "$@" 2>&1)
  grep -qx 'result=true' <<<"$out" || { echo "memory: vvhost exec $1 failed" >&2; echo "$out" | head -5 >&2; exit 1; }
  kib=$(sed -n 's/^PEAK //p' <<<"$out")
  awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }'
}

echo "memory: $name, $((mib)) MiB, $lines line breaks; $(nproc) cores; peak resident MiB of one process"
printf '%-34s %10s %10s %10s %12s\n' "configuration" "put" "replace" "extract" "line $last"
for flag in 0 1; do
  box=$work/box-$flag
  rm -rf "$box"
  mkdir -p "$box/out"
  vvpeak vqCreateStream "$box/store.vv" "" "$flag" >/dev/null
  p=$(vvpeak vqPutFile "$box/store.vv" "$input" "" "$flag")
  # Putting it again replaces it; the second time the new content goes into
  # the pages the first replacement freed.
  vvpeak vqPutFile "$box/store.vv" "$input" "" "$flag" >/dev/null
  r=$(vvpeak vqPutFile "$box/store.vv" "$input" "" "$flag")
  g=$(vvpeak vqExtractFile "$box/store.vv" "$name" "" "$box/out" "$flag")
  l=$(vvpeak vqLoadTXTLineFromStream "$box/store.vv" "" "$name" "$last" "$flag")
  cmp -s "$input" "$box/out/$name" || echo "memory: the extracted file differs" >&2
  printf '%-34s %10s %10s %10s %12s\n' "actions, $([ $flag = 1 ] && echo deflate || echo stored)" "$p" "$r" "$g" "$l"
  rm -rf "$box"
done
for method in 3 4; do
  box=$work/box-m$method
  rm -rf "$box"
  mkdir -p "$box/out"
  vvpeak vqCreateStream "$box/store.vv" "" 1 >/dev/null
  p=$(peak "$store" -q add -m "$method" "$box/store.vv" "$input")
  g=$(peak "$store" -q x -C "$box/out" "$box/store.vv" "$name")
  cmp -s "$input" "$box/out/$name" || echo "memory: the extracted file differs (method $method)" >&2
  printf '%-34s %10s %10s %10s %12s\n' "vvstore, PPMd method $method" "$p" "-" "$g" "-"
  rm -rf "$box"
done
