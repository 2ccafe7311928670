# bash completion of cawvweb: its options and their values, and repository
# names from the repository directory for the one argument.

# Names of the repositories in --home, else CAWVAPI_HOME, else
# XDG_DATA_HOME/cawvapi, else ~/.local/share/cawvapi: <name>.db and
# <name>.server.
_cawvweb_repositories() {
  local home=${1:-${CAWVAPI_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/cawvapi}}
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

_cawvweb() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local IFS=$'\n'
  case $prev in
    --tls-cert | --tls-key)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --home)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --listen)
      mapfile -t COMPREPLY < <(compgen -W $'127.0.0.1:8080\n[::1]:8080' -- "$cur")
      return
      ;;
    --refresh)
      COMPREPLY=()
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W $'--listen\n--tls-cert\n--tls-key\n--refresh\n--home\n--version\n--help' -- "$cur")
    return
  fi
  # The repository is the one argument; --home, if given, says where.
  local i home="" count=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --home)
        home=${COMP_WORDS[i + 1]}
        ((i++))
        ;;
      --listen | --tls-cert | --tls-key | --refresh) ((i++)) ;;
      -*) ;;
      *) ((count++)) ;;
    esac
  done
  if ((count == 0)); then
    mapfile -t COMPREPLY < <(compgen -W "$(_cawvweb_repositories "$home")" -- "$cur")
  else
    COMPREPLY=()
  fi
}
complete -F _cawvweb cawvweb
