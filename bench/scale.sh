#!/usr/bin/env bash
# Scaling benchmark (not a test): how puts and listings grow with the number
# of stored files. Storages with 0, 1,000 and 10,000 small stored files are
# made once (bench/scale_fill, as that many puts lay them out); then every run
# times, through the host, a put of a 1 KiB and of a 1 MiB disk file into a
# fresh copy of each storage (the copy, flushed to the disk, is not timed) and a listing of each,
# all in turn so that a machine whose speed drifts affects them alike.
# Prints the median wall time of each step in milliseconds (whole vvhost
# processes, start-up included) and its ratio to the same step at 0 files
# (median of the per-run ratios).
#
# Environment: VV_BENCH_BUILD (default build/bench) is the release build
# folder with the benchmarks, built here when needed; VV_BENCH_RUNS (default
# 9) the number of runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${VV_BENCH_BUILD:-build/bench}
runs=${VV_BENCH_RUNS:-9}

bash scripts/setup.sh
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVV_BUILD_TESTS=OFF -DVV_BUILD_BENCH=ON >/dev/null
else
  cmake -S . -B "$dir" -DVV_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$dir" -j 2 --target vvhost veVazevid scale_fill >/dev/null
host=$root/$dir/bin/vvhost
fill=$root/$dir/bench/scale_fill

work=$root/$dir/scale
mkdir -p "$work"
counts=(0 1000 10000)
for n in "${counts[@]}"; do
  if [ ! -f "$work/store-$n.vv" ]; then
    echo "scale: making a storage with $n files"
    "$fill" "$work/store-$n.vv.tmp" "$n"
    mv "$work/store-$n.vv.tmp" "$work/store-$n.vv"
  fi
done
head -c 1024 /dev/urandom >"$work/small.bin"
# 1 MiB of text-like bytes: compresses like ordinary documents.
perl -e 'my $s = ""; my $i = 0; while (length($s) < 1048576) { $s .= "line " . $i++ . " of a document that is put into the storage\n"; } print substr($s, 0, 1048576);' >"$work/large.bin"

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

vv() {
  local output
  output=$("$host" exec "$@")
  grep -qx 'result=true' <<<"$output" || { echo "scale: vvhost exec $1 failed: $output" >&2; exit 1; }
}

declare -A t
steps=(small large list)
for ((r = 0; r < runs; r++)); do
  for n in "${counts[@]}"; do
    for step in small large; do
      cp "$work/store-$n.vv" "$work/run.vv"
      # On the disk before the clock starts: the put's own flush must not
      # write out what the copy left in the cache (more for more files).
      sync "$work/run.vv"
      t0=$(now)
      vv vqPutFile "$work/run.vv" "$work/$step.bin" "" 1
      t1=$(now)
      t[$step,$n]+=" $(((t1 - t0) / 1000))"
    done
    t0=$(now)
    vv veVazevidGetFileList "$work/store-$n.vv" "" 1
    t1=$(now)
    t[list,$n]+=" $(((t1 - t0) / 1000))"
  done
done
rm -f "$work/run.vv"

echo "scale: $runs interleaved run(s), medians of whole vvhost runs; $(nproc) cores"
printf '%-24s' "step"
for n in "${counts[@]}"; do printf '%14s' "$n files"; done
for n in "${counts[@]:1}"; do printf '%14s' "$n / 0"; done
echo
for step in "${steps[@]}"; do
  case $step in
    small) printf '%-24s' "put 1 KiB (ms)" ;;
    large) printf '%-24s' "put 1 MiB text (ms)" ;;
    list) printf '%-24s' "list (ms)" ;;
  esac
  for n in "${counts[@]}"; do
    read -r -a v <<<"${t[$step,$n]}"
    printf '%14.1f' "$(awk -v us="$(median "${v[@]}")" 'BEGIN { print us / 1000 }')"
  done
  read -r -a base <<<"${t[$step,0]}"
  for n in "${counts[@]:1}"; do
    read -r -a v <<<"${t[$step,$n]}"
    ratios=()
    for ((i = 0; i < ${#v[@]}; i++)); do ratios+=("$(awk -v a="${v[$i]}" -v b="${base[$i]}" 'BEGIN { printf "%.4f", a / b }')"); done
    printf '%13.2fx' "$(median "${ratios[@]}")"
  done
  echo
done
