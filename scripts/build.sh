#!/usr/bin/env bash
# Builds into build/ (or build-asan/ with --sanitize). Usage: scripts/build.sh [--sanitize] [cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dir=build
args=(-DVESK_WERROR=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  dir=build-asan
  args+=(-DVESK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$dir" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$dir"
