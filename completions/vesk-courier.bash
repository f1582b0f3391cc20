# bash completion for vesk-courier: command words, each command's flags not
# given yet, and file, socket or directory names where a flag takes one.
_vesk_courier() {
  local cur=${COMP_WORDS[COMP_CWORD]}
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
  # The words before the cursor: the flags given (one dash or two), and
  # whether the cursor is on a flag's value, the next word or, as bash splits
  # --out=FILE at the equals sign, the word after the "=".
  local left=" $flags " value= i=2 word name
  [[ $cur == = ]] && cur=
  while ((i < COMP_CWORD)); do
    word=${COMP_WORDS[i]}
    ((i++))
    name=${word#-}
    name=${name#-}
    [[ $word == -* && " $flags " == *" --$name "* ]] || continue
    left=${left/" --$name "/ }
    if [[ ${COMP_WORDS[i]} == = ]]; then
      ((i + 1 >= COMP_CWORD)) && value=$name
      ((i += 2))
    elif [[ $name != with-ancestry ]]; then
      ((i == COMP_CWORD)) && value=$name
      ((i++))
    fi
  done
  case $value in
    carrier | dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      ;;
    out | in)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    socket)
      compopt -o filenames 2>/dev/null
      local f
      while IFS= read -r f; do
        [[ -S $f || -d $f ]] && COMPREPLY+=("$f")
      done < <(compgen -f -- "$cur")
      ;;
    "") mapfile -t COMPREPLY < <(compgen -W "$left" -- "$cur") ;;
  esac
}
complete -F _vesk_courier vesk-courier
