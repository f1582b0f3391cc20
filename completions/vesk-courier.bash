# bash completion for vesk-courier: command words, each command's flags, and
# file or directory names where a flag takes one.
_vesk_courier() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits --out=FILE at the equals sign.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "bundle open apply" -- "$cur")
    return
  fi
  local flags
  case ${COMP_WORDS[1]} in
    bundle) flags="--carrier --peer --out --after --scope --with-ancestry" ;;
    open) flags="--dir --in --out" ;;
    apply) flags="--socket --in" ;;
    *) return ;;
  esac
  # A flag takes one dash or two.
  local name=${prev#-}
  name=${name#-}
  [[ $prev == -* && " $flags " != *" --$name "* ]] && name=
  case $name in
    carrier | dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      ;;
    out | in | socket)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    peer | after | scope) ;;
    *) mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur") ;;
  esac
}
complete -F _vesk_courier vesk-courier
