# bash completion of cawvsend: its options and their values, repository
# names from the repository directory for the first argument, and files
# for the input and the password file.

# Names of the repositories in CAWVAPI_HOME, else XDG_DATA_HOME/cawvapi,
# else ~/.local/share/cawvapi: <name>.db and <name>.server.
_cawvsend_repositories() {
  local home=${CAWVAPI_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/cawvapi}
  local file name
  for file in "$home"/*.db "$home"/*.server; do
    [[ -e $file ]] || continue
    name=${file##*/}
    [[ $name == .* ]] && continue
    name=${name%.db}
    name=${name%.server}
    printf '%s\n' "$name"
  done
}

_cawvsend() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n'
  case $prev in
    --password-file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W $'csv\njsonl' -- "$cur")
      return
      ;;
    --password-fd | --retry-busy)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W $'--password-file\n--password-fd\n--format\n--retry-busy\n--json\n--quiet\n--help' -- "$cur")
    return
  fi
  # The how-manyth argument this is, options and their values left out.
  local i count=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --password-file | --password-fd | --format | --retry-busy) ((i++)) ;;
      -*) ;;
      *) ((count++)) ;;
    esac
  done
  case $count in
    0) mapfile -t COMPREPLY < <(compgen -W "$(_cawvsend_repositories)" -- "$cur") ;;
    2)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
    *) COMPREPLY=() ;;
  esac
}
complete -F _cawvsend cawvsend
