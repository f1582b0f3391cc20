#!/usr/bin/env bash
# Builds the Debian package and its -dbgsym package (none for a PROGRAM built
# without debug information), checks what they hold and what the package
# depends on, unpacks it into a scratch root and runs the unpacked binary;
# then lintian (pedantic: any error or warning fails) and hardening-check,
# where they are installed (the latter for a hardened build: HARDENED is 1;
# the sanitizers' builds are not).
#   Usage: deb_test.sh CPackConfig.cmake SOURCE_DIR HARDENED PROGRAM
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 022
cpack -G DEB --config "$1" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(echo "$work"/vesk-courier_*.deb)
shopt -s nullglob
ddebs=("$work"/vesk-courier-dbgsym_*.deb)
shopt -u nullglob

dpkg -c "$deb" | awk '{print $NF}' >"$work/contents"
failed=0
for f in ./usr/bin/vesk-courier \
         ./usr/share/man/man1/vesk-courier.1.gz \
         ./usr/share/bash-completion/completions/vesk-courier \
         ./usr/share/zsh/site-functions/_vesk-courier \
         ./usr/share/fish/vendor_completions.d/vesk-courier.fish \
         ./usr/share/doc/vesk-courier/copyright \
         ./usr/share/doc/vesk-courier/changelog.Debian.gz \
         ./usr/share/doc/vesk-courier/07-disclosure.md \
         ./usr/share/doc/vesk-courier/SECURITY.md; do
  grep -qxF "$f" "$work/contents" || { echo "missing from the package: $f"; failed=1; }
done
# The test and demo programs stay out.
if grep -E 'vesk-(sample|daemon|mkcarrier)|_test' "$work/contents"; then
  echo "the package holds test or demo programs"
  failed=1
fi
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libssl3 libsodium23; do
  [[ "$depends" == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; failed=1; }
done

dpkg -x "$deb" "$work/root"
bin=$work/root/usr/bin/vesk-courier
status=0
"$bin" 2>"$work/usage" || status=$?
if [[ $status -ne 2 ]] || [[ "$(head -n 1 "$work/usage")" != "vesk-courier - move signed bytes between ledgers" ]]; then
  echo "the unpacked binary: status $status, want 2 with the usage text"
  cat "$work/usage"
  failed=1
fi

# Stripped, and its debug symbols, where it was built with them, under its
# build ID in the -dbgsym package.
if readelf -S "$bin" | grep -qE '\.(symtab|debug_info|comment)\b'; then
  echo "the packaged binary keeps symbols, debug data or .comment"
  failed=1
fi
id=$(readelf -n "$bin" | sed -n 's/.*Build ID: //p')
debug=./usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
if ! readelf -S "$4" | grep -q ' \.debug_info'; then
  if [[ ${#ddebs[@]} -ne 0 ]]; then
    echo "a -dbgsym package from a build without debug information: ${ddebs[*]}"
    failed=1
  fi
elif [[ ${#ddebs[@]} -ne 1 ]]; then
  echo "no -dbgsym package"
  failed=1
elif dpkg -x "${ddebs[0]}" "$work/dbgsym" && [[ -f "$work/dbgsym/$debug" ]]; then
  # No folder of this checkout in them: they are the same in any other.
  objcopy --decompress-debug-sections "$work/dbgsym/$debug" "$work/plain.debug"
  if grep -qaF "$2" "$work/plain.debug"; then
    echo "the debug symbols name the source folder $2"
    failed=1
  fi
else
  echo "the -dbgsym package lacks $debug"
  failed=1
fi

if command -v lintian >/dev/null; then
  lintian --pedantic -I --fail-on error,warning "$deb" "${ddebs[@]}" || {
    echo "lintian failed"
    failed=1
  }
fi
if [[ ${3:-0} == 1 ]] && command -v hardening-check >/dev/null; then
  # Where the C library's start files lack the IBT and SHSTK marks (Debian
  # 12), the linker leaves them off every program; the code has its
  # end-branch instructions all the same.
  cf=()
  if [[ $(uname -m) == x86_64 ]] && ! readelf -n "$(c++ -print-file-name=Scrt1.o)" | grep -q 'IBT, SHSTK'; then
    cf=(--nocfprotection)
    objdump -d "$bin" | grep endbr64 >/dev/null || { echo "no end-branch instructions in the binary"; failed=1; }
  fi
  hardening-check "${cf[@]}" "$bin" || failed=1
fi
exit $failed
