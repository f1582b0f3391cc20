#!/usr/bin/env bash
# Builds the Debian package, checks what it holds and what it depends on,
# unpacks it into a scratch root and runs the unpacked binary.
#   Usage: deb_test.sh CPackConfig.cmake
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$1" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
deb=$(echo "$work"/vesk-courier_*.deb)

dpkg -c "$deb" | awk '{print $NF}' >"$work/contents"
failed=0
for f in ./usr/bin/vesk-courier \
         ./usr/share/man/man1/vesk-courier.1 \
         ./usr/share/bash-completion/completions/vesk-courier \
         ./usr/share/zsh/site-functions/_vesk-courier \
         ./usr/share/fish/vendor_completions.d/vesk-courier.fish \
         ./usr/share/doc/vesk-courier/copyright \
         ./usr/share/doc/vesk-courier/07-disclosure.md; do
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
status=0
"$work/root/usr/bin/vesk-courier" 2>"$work/usage" || status=$?
if [[ $status -ne 2 ]] || [[ "$(head -n 1 "$work/usage")" != "vesk-courier - move signed bytes between ledgers" ]]; then
  echo "the unpacked binary: status $status, want 2 with the usage text"
  cat "$work/usage"
  failed=1
fi
exit $failed
