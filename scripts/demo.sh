#!/usr/bin/env bash
# Builds, generates a fresh sample (the owner's carrier, alice's carrier with
# her reading key, and bob's and alice's public keys), starts a ledger daemon
# that holds the owner's genesis, and carries events across: bundle, open,
# apply. Prints each command and what it printed. Usage: scripts/demo.sh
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

export PATH="$PWD/build/cmd/vesk-courier:$PWD/build/tools/sample:$PWD/build/tools/daemon:$PATH"
cd "$work"

# Shows a command as typed, with the keys cut short, then runs it.
run() {
  echo
  echo "\$ $*" | sed -E 's/([0-9a-f]{8})[0-9a-f]{56}/\1.../g'
  "$@" 2>&1
}

export VESK_PASSPHRASE="correct horse battery staple"
run vesk-sample sample
alice=$(cat sample/alice.key)
bob=$(cat sample/bob.key)

vesk-daemon --socket daemon.sock --genesis sample/genesis.frame &
daemon=$!
for _ in $(seq 100); do
  [[ -S daemon.sock ]] && break
  sleep 0.05
done

# Alice's covenant names her reading key: what crosses is sealed, and only
# her carrier opens it. Without their ancestry her notes wait at the daemon.
run vesk-courier bundle --carrier sample/owner --peer "$alice" --out alice.bundle
run vesk-courier open --dir sample/reader --in alice.bundle --out alice.opened
run vesk-courier apply --socket daemon.sock --in alice.opened

# With their ancestry they are taken, and so are those that waited.
run vesk-courier bundle --carrier sample/owner --peer "$alice" --with-ancestry --out full.bundle
run vesk-courier open --dir sample/reader --in full.bundle --out full.opened
run vesk-courier apply --socket daemon.sock --in full.opened

# Bob's covenants name no key: his bundle crosses in the clear.
run vesk-courier bundle --carrier sample/owner --peer "$bob" --out bob.bundle
run vesk-courier apply --socket daemon.sock --in bob.bundle
