#!/usr/bin/env bash
# Installs the Debian packages a need asks for (as root), where missing.
#   Usage: scripts/deps.sh NEED...   NEED: build, package, test or fuzz
#   build    compile and run vesk-courier
#   package  make its Debian package (scripts/package.sh)
#   test     the tests, the man page and package checks (with lintian and
#            hardening-check), the benchmarks, and a compiler cache for the
#            several builds of the same sources they make
#   fuzz     the libFuzzer targets
set -euo pipefail
build=(g++ cmake ninja-build pkg-config libssl-dev libsodium-dev libutf8proc-dev)
package=(dpkg-dev file)
test=(libgtest-dev libgmock-dev libbenchmark-dev groff-base time ccache)
# The package checkers, without what they recommend (a mail system, and
# much more that the checks do not run).
checkers=(lintian devscripts)
fuzz=(clang libclang-rt-14-dev clang-19 libclang-rt-19-dev)

pkgs=()
lean=()
for need in "$@"; do
  case "$need" in
    build) pkgs+=("${build[@]}") ;;
    package) pkgs+=("${package[@]}") ;;
    test) pkgs+=("${package[@]}" "${test[@]}") lean+=("${checkers[@]}") ;;
    fuzz) pkgs+=("${fuzz[@]}") ;;
    *) echo "deps.sh: unknown need $need (build, package, test or fuzz)" >&2; exit 2 ;;
  esac
done
if [[ ${#pkgs[@]} -eq 0 && ${#lean[@]} -eq 0 ]] || dpkg -s "${pkgs[@]}" "${lean[@]}" >/dev/null 2>&1; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
[[ ${#pkgs[@]} -eq 0 ]] || apt-get install -y -qq "${pkgs[@]}" >/dev/null
[[ ${#lean[@]} -eq 0 ]] || apt-get install -y -qq --no-install-recommends "${lean[@]}" >/dev/null
