#!/usr/bin/env bash
# Builds, then applies the sample bundle to the ledger daemon stand-in and
# shows what apply printed. Usage: scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

work=$(mktemp -d)
daemon=
cleanup() {
  if [[ -n "$daemon" ]]; then
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in reports the sample's ledger as its own and holds each child
# pending until its parent is in (samples/daemon.table).
anchor=$(sed -n '1s/.*"ledger":"\([0-9a-f]*\)".*/\1/p' samples/sample.bundle)
build/tools/daemon/vesk-daemon --socket "$work/daemon.sock" --anchor "$anchor" \
  --table samples/daemon.table &
daemon=$!
for _ in $(seq 100); do
  [[ -S "$work/daemon.sock" ]] && break
  sleep 0.05
done

echo "\$ vesk-courier apply --socket DAEMON --in samples/sample.bundle"
build/cmd/vesk-courier/vesk-courier apply --socket "$work/daemon.sock" --in samples/sample.bundle 2>&1
