#!/usr/bin/env bash
# Builds into build/ (or build-asan/ with --sanitize). Usage: scripts/build.sh [--sanitize] [cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
needs=(build test)
for a in "$@"; do
  if [[ "$a" == -DBUILD_TESTING=OFF ]]; then needs=(build); fi
done
bash scripts/deps.sh "${needs[@]}"
dir=build
args=(-DVESK_WERROR=ON)
# A compiler cache, where there is one, makes rebuilds in other folders cheap.
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  dir=build-asan
  args+=(-DVESK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
cmake -S . -B "$dir" -G Ninja "${args[@]}" "$@" >/dev/null
cmake --build "$dir"
