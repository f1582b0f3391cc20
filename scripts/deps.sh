#!/usr/bin/env bash
# Installs the Debian packages a need asks for (as root), where missing.
#   Usage: scripts/deps.sh NEED...   NEED: build, test or fuzz
#   build  compile and run vesk-courier
#   test   the tests, the man page and package checks, the benchmarks, and a
#          compiler cache for the several builds of the same sources they make
#   fuzz   the libFuzzer targets
set -euo pipefail
build=(g++ cmake ninja-build pkg-config libssl-dev libsodium-dev libutf8proc-dev)
test=(libgtest-dev libgmock-dev libbenchmark-dev groff-base dpkg-dev file time ccache)
fuzz=(clang libclang-rt-14-dev clang-19 libclang-rt-19-dev)

pkgs=()
for need in "$@"; do
  case "$need" in
    build) pkgs+=("${build[@]}") ;;
    test) pkgs+=("${test[@]}") ;;
    fuzz) pkgs+=("${fuzz[@]}") ;;
    *) echo "deps.sh: unknown need $need (build, test or fuzz)" >&2; exit 2 ;;
  esac
done
if [[ ${#pkgs[@]} -eq 0 ]] || dpkg -s "${pkgs[@]}" >/dev/null 2>&1; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${pkgs[@]}" >/dev/null
