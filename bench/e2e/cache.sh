#!/usr/bin/env bash
# bundle with and without its object cache, end to end on generated carriers.
# For each request, on every CPU of the mask:
#   cold   VESK_NO_CACHE=1: no cache read or written (the figures of old);
#   write  a cold run that writes the cache (none there before);
#   warm   the same request again, with the cache of the run before.
# Requests: "after", --after the event 500 before the last (about 500 records,
# sealed to alice); "empty", --scope of an address without events (nothing
# sent: the command fails, after all the work); "full", every event sealed
# to alice with --with-ancestry. Each figure is wall seconds, CPU seconds and
# peak memory (MiB, /usr/bin/time -v); warm/cold are the same-run ratios.
# The cache's size is beside the object files' (apparent bytes, and the
# space they take on disk).
#
# Usage: bench/e2e/cache.sh [[SHAPE:]SIZE...]     (default 10000 100000)
# SHAPE is how vesk-sample grows the ledger: notes (the default),
# grant-branches or grant-chain. VESK_E2E_ROUNDS (default 3) rounds of cold
# and warm runs are made, each figure the least. Carriers are kept in
# $VESK_E2E_DIR (default /dev/shm/vesk-e2e), as bench/e2e/run.sh keeps them
# (a carrier made by an older vesk-sample lacks recent.ids: delete it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 100000)
work=${VESK_E2E_DIR:-/dev/shm/vesk-e2e}
rounds=${VESK_E2E_ROUNDS:-3}

cmake -S "$root" -B "$build" -G Ninja -DVESK_WERROR=ON >/dev/null
ninja -C "$build" vesk-courier vesk-sample >/dev/null
courier=$build/cmd/vesk-courier/vesk-courier
export VESK_PASSPHRASE=bench
mkdir -p "$work"
caches=$(mktemp -d "$work/cache.XXXXXX")
trap 'rm -rf "$caches"' EXIT

# Runs bundle (the command after the two variables given) with them; sets
# cpu (user + system seconds), wall (seconds) and rss (peak MiB). Its status
# is not looked at: the empty request fails by design.
timed() {
  local report out
  report=$(mktemp)
  out=$(mktemp -u "$work/out.XXXXXX")
  env "$1" "$2" /usr/bin/time -v -o "$report" "${@:3}" --out "$out" >/dev/null 2>&1 || true
  rm -f "$out"
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.3f", s}' "$report")
  wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i];
    printf "%.3f", s}' "$report")
  rss=$(awk -F': ' '/Maximum resident/ {printf "%.0f", $2 / 1024}' "$report")
  rm -f "$report"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a + 0 < b + 0) ? a : b}'; }
mib() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1048576}'; }

rows=()
for size in "${sizes[@]}"; do
  shape=notes n=$size
  [[ $size == *:* ]] && shape=${size%%:*} n=${size#*:}
  dir=$work/s$n
  [[ $shape == notes ]] || dir=$work/$shape-$n
  [[ -d $dir ]] || nice "$build/tools/sample/vesk-sample" --iter 1000 --events "$n" \
    --grow "$shape" "$dir" >/dev/null
  alice=$(cat "$dir/alice.key")
  recent=$(tail -n 500 "$dir/recent.ids" | sed -n 1p)
  objects_b=$(find "$dir/owner/.vesk/objects" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  objects_k=$(du -sk "$dir/owner/.vesk/objects" | cut -f1)
  for request in after empty full; do
    case $request in
      after) flags=(--after "$recent") ;;
      empty) flags=(--scope nothing/here) ;;
      full) flags=(--with-ancestry) ;;
    esac
    cmd=("$courier" bundle --carrier "$dir/owner" --peer "$alice" "${flags[@]}")
    c_wall= c_cpu= c_rss= s_wall= s_cpu= w_wall= w_cpu= w_rss=
    for _ in $(seq "$rounds"); do
      timed VESK_NO_CACHE=1 XDG_CACHE_HOME="$caches" "${cmd[@]}"
      c_wall=$(min "$wall" "$c_wall") c_cpu=$(min "$cpu" "$c_cpu") c_rss=$(min "$rss" "$c_rss")
      rm -rf "${caches:?}"/*
      timed VESK_NO_CACHE= XDG_CACHE_HOME="$caches" "${cmd[@]}"
      s_wall=$(min "$wall" "$s_wall") s_cpu=$(min "$cpu" "$s_cpu")
      timed VESK_NO_CACHE= XDG_CACHE_HOME="$caches" "${cmd[@]}"
      w_wall=$(min "$wall" "$w_wall") w_cpu=$(min "$cpu" "$w_cpu") w_rss=$(min "$rss" "$w_rss")
    done
    cache_b=$(find "$caches" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
    cache_k=$(du -sk "$caches" | cut -f1)
    rows+=("| $shape | $n | $request | $c_wall | $c_cpu | $c_rss | $s_wall | $s_cpu | $(ratio "$s_cpu" "$c_cpu") | $w_wall | $w_cpu | $w_rss | $(ratio "$w_wall" "$c_wall") | $(mib "$cache_b") / $(mib $((cache_k * 1024))) | $(mib "$objects_b") / $(mib $((objects_k * 1024))) |")
  done
done

echo "CPUs in the mask: $(nproc); load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| shape | events | request | cold wall s | cold CPU s | cold MiB | writing wall s | writing CPU s | writing/cold CPU | warm wall s | warm CPU s | warm MiB | warm/cold | cache MiB (bytes / on disk) | objects MiB (bytes / on disk) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
