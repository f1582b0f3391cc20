#!/usr/bin/env bash
# Installs what the build, the tests and the demo need (Debian, as root).
set -euo pipefail
pkgs=(g++ cmake ninja-build pkg-config libssl-dev libsodium-dev libutf8proc-dev
      libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
      clang-19 libclang-rt-19-dev time)
if dpkg -s "${pkgs[@]}" >/dev/null 2>&1; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${pkgs[@]}" >/dev/null
