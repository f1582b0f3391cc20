#!/usr/bin/env bash
# Drives the bash completion function as bash would and checks what it offers.
#   Usage: bash_completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
mkdir carrier sample
touch a.bundle b.bundle daemon.sock

failed=0
# expect LINE WANT: LINE is the command line up to the cursor, split into
# words as bash splits it (a trailing space starts an empty word); WANT is
# the sorted offers joined by blanks.
expect() {
  local line=$1 want=$2
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vesk_courier
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [[ "$got" != "$want" ]]; then
    echo "FAIL '$line': got '$got', want '$want'"
    failed=1
  fi
}

expect "vesk-courier " "apply bundle open"
expect "vesk-courier b" "bundle"
expect "vesk-courier bundle -" "--after --carrier --out --peer --scope --with-ancestry"
expect "vesk-courier bundle --with-ancestry --o" "--out"
expect "vesk-courier open -" "--dir --in --out"
expect "vesk-courier apply --" "--in --socket"
expect "vesk-courier apply --socket " "a.bundle b.bundle carrier daemon.sock sample"
expect "vesk-courier apply --socket d" "daemon.sock"
expect "vesk-courier open --in a.bundle --out " "a.bundle b.bundle carrier daemon.sock sample"
expect "vesk-courier bundle --carrier " "carrier sample"
expect "vesk-courier open -dir s" "sample"
expect "vesk-courier bundle --out = " "a.bundle b.bundle carrier daemon.sock sample"
expect "vesk-courier bundle --out =" "a.bundle b.bundle carrier daemon.sock sample"
expect "vesk-courier bundle --out = a" "a.bundle"
expect "vesk-courier bundle --peer " ""
expect "vesk-courier bundle --scope " ""
expect "vesk-courier bundle --nope " "--after --carrier --out --peer --scope --with-ancestry"
expect "vesk-courier BUNDLE --" ""
exit $failed
