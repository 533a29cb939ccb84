#!/usr/bin/env bash
# fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# Builds the fuzz targets with clang (-fsanitize=fuzzer,address,undefined)
# into build/fuzz/ and runs each one in turn (all of fuzz/*_fuzz.cpp unless
# targets are named) for SECONDS_PER_TARGET seconds (default 600), one
# process at a time, with a memory limit and a per-input time limit. Each
# target starts from its kept corpus in fuzz/corpus/<name>/ and a working
# corpus in build/fuzz-corpus/<name>/ that survives between runs; afterwards
# the inputs that reach code the kept corpus does not reach are merged into
# it (new edges only, so that the kept corpus stays small). A crash,
# hang, leak, out-of-memory or sanitizer report is saved under
# build/fuzz-findings/<name>/ and makes the command fail.
#
# Prints per target: wall and CPU seconds, executions, inputs added to the
# kept corpus, and the finding if there was one.
#
# Environment: VV_FUZZ_CPU=1 counts SECONDS_PER_TARGET in CPU seconds of the
# fuzzer (for a machine shared with other work) instead of wall seconds;
# VV_FUZZ_RSS_MB (memory limit, default 2560); VV_FUZZ_TIMEOUT (seconds per
# input, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-600}
[ $# -gt 0 ] && shift
case $seconds in '' | *[!0-9]*)
  echo "usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]" >&2
  exit 2
  ;;
esac
rss=${VV_FUZZ_RSS_MB:-2560}
timeout=${VV_FUZZ_TIMEOUT:-30}

bash scripts/setup.sh fuzz
dir=build/fuzz
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVV_BUILD_FUZZ=ON -DVV_BUILD_TESTS=OFF >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=${source##*/}
    targets+=("${name%.cpp}")
  done
fi
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

# Longest input per target (small inputs keep each run fast), and seed
# folders beside the kept corpus.
max_len() {
  case $1 in
    container_fuzz | block_stream_fuzz) echo 65536 ;;
    password_fuzz) echo 1024 ;;
    *) echo 16384 ;;
  esac
}
seeds() {
  case $1 in
    container_fuzz) echo container/tests/golden ;;
  esac
}
# The codecs reach their model restarts and output growth only with long
# inputs: let those grow to the longest at once.
options() {
  case $1 in
    ppmd_fuzz | codec_fuzz) echo -len_control=0 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ticks=$(getconf CLK_TCK)

# CPU seconds (user + system) the process `pid` has used so far.
cpu_of() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  # shellcheck disable=SC2086
  set -- $stat
  echo $((((${12} + ${13})) / ticks))
}

status=0
summary=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  kept=fuzz/corpus/$name
  work=build/fuzz-corpus/$name
  findings=build/fuzz-findings/$name
  log=build/fuzz-logs/$name.log
  mkdir -p "$kept" "$work" "$findings" build/fuzz-logs
  before=$(find "$kept" -type f | wc -l)
  if [ "${VV_FUZZ_CPU:-0}" = 1 ]; then
    limit=()
    echo "== $target: $seconds CPU seconds"
  else
    limit=(-max_total_time="$seconds")
    echo "== $target: $seconds s"
  fi
  start=$SECONDS
  # shellcheck disable=SC2046
  "$dir/fuzz/$target" "${limit[@]}" -rss_limit_mb="$rss" -timeout="$timeout" \
    -max_len="$(max_len "$target")" $(options "$target") -print_final_stats=1 \
    -artifact_prefix="$root/$findings/" "$work" "$kept" $(seeds "$target") >"$log" 2>&1 &
  pid=$!
  used=0
  while kill -0 "$pid" 2>/dev/null; do
    used=$(cpu_of "$pid" || echo "$used")
    # In CPU mode the run ends, as after Ctrl-C, once it has had its time.
    [ ${#limit[@]} -eq 0 ] && [ "$used" -ge "$seconds" ] && kill -INT "$pid" 2>/dev/null
    sleep 2
  done
  code=0
  wait "$pid" || code=$?
  wall=$((SECONDS - start))
  # 72 is libFuzzer's exit code after an interrupt.
  [ "$code" -ne 0 ] && [ "$code" -ne 72 ] && echo "failed" >>"$log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  finding=""
  if grep -q '^failed$' "$log"; then
    finding=$(grep -m1 -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|fuzz check failed' "$log" || true)
    artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    finding="FINDING ${finding:-see $log} ${artifact:+($artifact)}"
    status=1
  else
    # Keep the inputs that reach code (edges, not hit counts) the kept corpus
    # does not, so that the kept corpus stays small.
    "$dir/fuzz/$target" -merge=1 -use_counters=0 -rss_limit_mb="$rss" -timeout="$timeout" \
      -max_len="$(max_len "$target")" "$kept" "$work" >>"$log" 2>&1 || {
      finding="merge failed, see $log"
      status=1
    }
  fi
  after=$(find "$kept" -type f | wc -l)
  line="$target: wall $wall s, cpu $used s, ${runs:-?} executions, $((after - before)) inputs kept"
  [ -n "$finding" ] && line="$line; $finding"
  echo "$line"
  summary+=("$line")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
