#!/usr/bin/env bash
# Builds the tests of the parallel pipelines (the ordered pool, a background
# job, bundle and open on several workers, and the rebuild of a ledger from
# the object cache) under ThreadSanitizer into build-tsan/, and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build test
args=(-DVESK_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1"
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread)
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-tsan -G Ninja "${args[@]}" >/dev/null
cmake --build build-tsan --target ordered_pool_test pipeline_test cache_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
  -R '^((OrderedPool|Background|Pipeline)\.|CacheTest\.WarmRunReadsOnlyWhatChanged$)'
