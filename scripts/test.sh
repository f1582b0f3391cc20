#!/usr/bin/env bash
# Builds and runs every test. Usage: scripts/test.sh [--sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
[[ "${1:-}" == "--sanitize" ]] && dir=build-asan
bash scripts/build.sh "$@"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
