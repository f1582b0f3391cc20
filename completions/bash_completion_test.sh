#!/usr/bin/env bash
# Drives the bash completion function as bash would and checks what it offers.
#   Usage: bash_completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
mkdir carrier sample
touch a.bundle b.bundle d.file
# A listening socket, made by perl, which every system that builds packages has.
perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => "daemon.sock", Listen => 1) or die $!' ||
  exit 1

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
# A socket is a socket, or in a folder.
expect "vesk-courier apply --socket " "carrier daemon.sock sample"
expect "vesk-courier apply --socket d" "daemon.sock"
expect "vesk-courier apply -socket = " "carrier daemon.sock sample"
expect "vesk-courier open --in a.bundle --out " "a.bundle b.bundle carrier d.file daemon.sock sample"
expect "vesk-courier bundle --carrier " "carrier sample"
expect "vesk-courier open -dir s" "sample"
expect "vesk-courier bundle --out = " "a.bundle b.bundle carrier d.file daemon.sock sample"
expect "vesk-courier bundle --out =" "a.bundle b.bundle carrier d.file daemon.sock sample"
expect "vesk-courier bundle --out = a" "a.bundle"
# A flag already given, in either form, is not offered again; a value is no flag.
expect "vesk-courier apply --socket daemon.sock -" "--in"
expect "vesk-courier apply -in = a.bundle --socket daemon.sock -" ""
expect "vesk-courier open -dir carrier --out -in -" "--in"
expect "vesk-courier open --out a --out -dir -" "--dir --in"
expect "vesk-courier bundle --with-ancestry --scope -peer --after = x -" "--carrier --out --peer"
expect "vesk-courier bundle -with-ancestry = true -" "--after --carrier --out --peer --scope"
expect "vesk-courier bundle --with-ancestry = " ""
expect "vesk-courier bundle --peer " ""
expect "vesk-courier bundle --scope " ""
expect "vesk-courier bundle --nope " "--after --carrier --out --peer --scope --with-ancestry"
expect "vesk-courier BUNDLE --" ""
exit $failed
