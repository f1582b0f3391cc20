#!/usr/bin/env bash
# Builds the fuzz targets with clang, ASan and UBSan into build-fuzz/ and runs
# each one (or those named) for SECONDS, at most two at once.
#   Usage: scripts/fuzz.sh SECONDS [TARGET...]     e.g. scripts/fuzz.sh 600 frame event
# The corpus grows in build-fuzz/corpus/TARGET from seeds made by
# vesk-fuzz-seeds; a crash keeps its input in build-fuzz/crashes/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
bash scripts/deps.sh build fuzz
dir=build-fuzz
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CXX=clang++-19 cmake -S . -B "$dir" -G Ninja -DVESK_FUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$san -fno-omit-frame-pointer" >/dev/null
cmake --build "$dir" --target fuzz

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for f in "$dir"/fuzz/fuzz_*; do targets+=("${f##*/fuzz_}"); done
fi
rm -rf "$dir/seeds"
"$dir/tools/fuzzseed/vesk-fuzz-seeds" "$dir/seeds"
mkdir -p "$dir/crashes" "$dir/logs"

run() {
  local t=$1
  mkdir -p "$dir/corpus/$t" "$dir/seeds/$t"
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$dir/fuzz/fuzz_$t" \
      -max_total_time="$secs" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/crashes/$t-" \
      "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/logs/$t.log" 2>&1; then
    echo "fuzz $t: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/logs/$t.log" |
      grep -o '[0-9]*$') runs in ${secs}s, no failure"
  else
    echo "fuzz $t: FAILED, see $dir/logs/$t.log"
    tail -n 40 "$dir/logs/$t.log"
    return 1
  fi
}

passed=0 failed=0
pids=()
reap() {
  if wait "${pids[0]}"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  pids=("${pids[@]:1}")
}
for t in "${targets[@]}"; do
  if [[ ${#pids[@]} -ge 2 ]]; then reap; fi
  run "$t" &
  pids+=($!)
done
while [[ ${#pids[@]} -gt 0 ]]; do reap; done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
