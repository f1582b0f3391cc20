#!/usr/bin/env bash
# End-to-end timing of the three commands on generated carriers, beside the
# cryptography each cannot do without, measured in the same run on one core:
#   bundle (sealed, --with-ancestry: every accepted event) against one
#          Ed25519 check per event plus one seal::To per selected event;
#   open   against one X25519 agreement per sealed record;
#   apply  to the ledger-backed daemon stand-in, wall time (no target: the
#          daemon's own checks dominate).
# bundle and open run on every CPU of the mask (wall seconds against the
# single-core bound: the target is at most 0.6 on two cores) and pinned to
# one core (taskset, no threads), with their CPU seconds beside. The same
# cryptography shared out over every CPU of the mask gives a second bound in
# wall seconds: what this machine can do on all its cores at once (two busy
# cores may each run slower than one alone), the wall figures' floor. The load
# average at the start of each size is shown: wall figures mean little on a
# busy machine. Peak memory of bundle comes from /usr/bin/time -v, beside
# its bound of 3 x the carrier's frame bytes + 32 MiB (+ 64 MiB for grants,
# whose sets the ledger keeps).
#
# Usage: bench/e2e/run.sh [[SHAPE:]SIZE...]     (default 10000 100000)
# SHAPE is how vesk-sample grows the ledger: notes (the default),
# grant-branches or grant-chain. A row of grants is also timed against the
# row of notes of its size, when there is one before it.
# VESK_E2E_ROUNDS (default 3) rounds are run; each figure is the least.
# Carriers are kept in $VESK_E2E_DIR (default /dev/shm/vesk-e2e) for later
# runs; they are locked with 1000 PBKDF2 rounds so that unlocking is no part
# of the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10000 100000)
work=${VESK_E2E_DIR:-/dev/shm/vesk-e2e}
core=${VESK_E2E_CORE:-0}
rounds=${VESK_E2E_ROUNDS:-3}

cmake -S "$root" -B "$build" -G Ninja -DVESK_WERROR=ON -DVESK_BENCH=ON >/dev/null
ninja -C "$build" vesk-courier vesk-sample vesk-daemon e2e_crypto >/dev/null
courier=$build/cmd/vesk-courier/vesk-courier
export VESK_PASSPHRASE=bench
mkdir -p "$work"

daemon=
cleanup() {
  if [[ -n "$daemon" ]]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# Runs a command on the CPUs given ("all": the whole mask); sets cpu (user +
# system seconds), wall (seconds) and rss (peak KiB).
timed() {
  local report cpus=$1
  shift
  report=$(mktemp)
  local pin=()
  [[ $cpus == all ]] || pin=(taskset -c "$cpus")
  "${pin[@]}" /usr/bin/time -v -o "$report" "$@" >/dev/null 2>"$report.err" || {
    cat "$report.err" >&2
    return 1
  }
  cpu=$(awk -F': ' '/User time|System time/ {s += $2} END {printf "%.3f", s}' "$report")
  wall=$(awk -F': ' '/Elapsed/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i];
    printf "%.3f", s}' "$report")
  rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$report")
  rm -f "$report" "$report.err"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
per() { awk -v s="$1" -v n="$2" 'BEGIN {printf "%.1f", s * 1e6 / n}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

min() { awk -v a="$1" -v b="$2" 'BEGIN {print (b == "" || a < b) ? a : b}'; }

rows=()
declare -A notes_cpu
for size in "${sizes[@]}"; do
  shape=notes n=$size
  [[ $size == *:* ]] && shape=${size%%:*} n=${size#*:}
  dir=$work/s$n
  [[ $shape == notes ]] || dir=$work/$shape-$n
  [[ -d $dir ]] || "$build/tools/sample/vesk-sample" --iter 1000 --events "$n" --grow "$shape" \
    "$dir" >/dev/null
  # Rounds alternate the cryptography with the commands, and each figure is
  # the least of its rounds: what another job on the machine adds is noise.
  load=$(cut -d' ' -f1 /proc/loadavg)
  b_wall= b_cpu= b1_wall= o_wall= o_cpu= o1_wall= b_crypto= agree= b_par= o_par= b_rss=
  for _ in $(seq "$rounds"); do
    read -r events frame_bytes sealed verify seal agreed < <(taskset -c "$core" "$build/bench/e2e/e2e_crypto" "$n" "$shape")
    b_crypto=$(min "$(awk -v a="$verify" -v b="$seal" 'BEGIN {printf "%.3f", a + b}')" "$b_crypto")
    agree=$(min "$agreed" "$agree")
    read -r _ _ _ verify seal agreed < <("$build/bench/e2e/e2e_crypto" --parallel "$n" "$shape")
    b_par=$(min "$(awk -v a="$verify" -v b="$seal" 'BEGIN {printf "%.3f", a + b}')" "$b_par")
    o_par=$(min "$agreed" "$o_par")

    for cpus in all "$core"; do
      rm -f "$dir/sealed.bundle" "$dir/opened.bundle"
      timed "$cpus" "$courier" bundle --carrier "$dir/owner" --peer "$(cat "$dir/alice.key")" \
        --with-ancestry --out "$dir/sealed.bundle"
      if [[ $cpus == all ]]; then
        b_wall=$(min "$wall" "$b_wall") b_cpu=$(min "$cpu" "$b_cpu") b_rss=$(min "$rss" "$b_rss")
      else
        b1_wall=$(min "$wall" "$b1_wall")
      fi
      timed "$cpus" "$courier" open --dir "$dir/reader" --in "$dir/sealed.bundle" \
        --out "$dir/opened.bundle"
      if [[ $cpus == all ]]; then
        o_wall=$(min "$wall" "$o_wall") o_cpu=$(min "$cpu" "$o_cpu")
      else
        o1_wall=$(min "$wall" "$o1_wall")
      fi
    done
  done

  rm -f "$dir/daemon.sock"
  "$build/tools/daemon/vesk-daemon" --socket "$dir/daemon.sock" --genesis "$dir/genesis.frame" &
  daemon=$!
  for _ in $(seq 200); do [[ -S $dir/daemon.sock ]] && break; sleep 0.05; done
  timed "$core" "$courier" apply --socket "$dir/daemon.sock" --in "$dir/opened.bundle"
  a_wall=$wall
  cleanup
  daemon=

  slack=32 versus=-
  [[ $shape == notes ]] && notes_cpu[$n]=$b_cpu
  [[ $shape == notes ]] || slack=64
  [[ $shape == notes || -z ${notes_cpu[$n]:-} ]] || versus=$(ratio "$b_cpu" "${notes_cpu[$n]}")
  bound=$(awk -v f="$frame_bytes" -v s="$slack" 'BEGIN {printf "%.1f", 3 * f / 1048576 + s}')
  rows+=("| $shape | $events | $load | $(mib $((frame_bytes / 1024))) | $b_crypto | $b_wall | $(ratio "$b_wall" "$b_crypto") | $b_par | $(ratio "$b_wall" "$b_par") | $b_cpu | $b1_wall | $(per "$b_wall" "$events") | $agree | $o_wall | $(ratio "$o_wall" "$agree") | $o_par | $(ratio "$o_wall" "$o_par") | $o_cpu | $o1_wall | $a_wall | $(mib "$b_rss") | $bound | $versus |")
done

echo "CPUs in the mask: $(nproc); bounds are CPU seconds of the cryptography alone on one core;"
echo "'every CPU' bounds are wall seconds of the same cryptography shared out over the mask."
echo "| shape | events | load | frames MiB | bundle bound s | bundle wall s | ratio | every-CPU bound s | ratio | bundle CPU s | pinned wall s | µs/event (wall) | open bound s | open wall s | ratio | every-CPU bound s | ratio | open CPU s | pinned wall s | apply wall s | bundle peak MiB | RSS bound MiB | bundle CPU / notes |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
