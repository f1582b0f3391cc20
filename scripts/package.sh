#!/usr/bin/env bash
# Builds the Debian package of this checkout in a fresh build-deb/: a release
# build without the tests, then cpack, which also makes the -dbgsym package of
# the debug symbols. Two checkouts of one commit give the same bytes wherever
# they are (SOURCE_DATE_EPOCH, unless set, is the last commit's time, or in a
# source tarball the newest changelog entry's). Prints the -dbgsym package's
# path, then the package's as the last line; what the build says goes to
# stderr.
#   Usage: scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build package >&2
# The modes of the files cpack writes come from the umask.
umask 022
dir=build-deb
args=(-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=ON)
command -v ccache >/dev/null && args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
rm -rf "$dir"
cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" >&2
(cd "$dir" && cpack -G DEB >cpack.log) || { cat "$dir/cpack.log" >&2; exit 1; }
ls "$PWD/$dir"/vesk-courier-dbgsym_*.deb
ls "$PWD/$dir"/vesk-courier_*.deb
