# bash completion of cawvadmin: commands, subcommands, the options of each,
# repository names from the repository directory, and files where a file is
# asked for.

# The repository directory, as cawvadmin finds it: --home on the command
# line, else CAWVAPI_HOME, else XDG_DATA_HOME/cawvapi, else
# ~/.local/share/cawvapi.
_cawvadmin_home() {
  local i
  for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
    if [[ ${COMP_WORDS[i]} == --home ]]; then
      local dir=${COMP_WORDS[i + 1]}
      [[ $dir == "~"/* ]] && dir=$HOME/${dir#"~"/}
      printf '%s\n' "$dir"
      return
    fi
  done
  printf '%s\n' "${CAWVAPI_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/cawvapi}"
}

# Names of the repositories: <home>/<name>.db and <home>/<name>.server.
_cawvadmin_repositories() {
  local home file name
  home=$(_cawvadmin_home)
  for file in "$home"/*.db "$home"/*.server; do
    [[ -e $file ]] || continue
    name=${file##*/}
    [[ $name == .* ]] && continue
    name=${name%.db}
    name=${name%.server}
    printf '%s\n' "$name"
  done
}

_cawvadmin_files() {
  compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_cawvadmin() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local global_options="--help --json --home"
  local commands="create list info backup check summary changes cost history user class status object"

  # Options that take a value, and what their value is.
  case $prev in
    --home)
      compopt -o dirnames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --group)
      mapfile -t COMPREPLY < <(compgen -g -- "$cur")
      return
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W "csv jsonl" -- "$cur")
      return
      ;;
    --ops | --memory-mib | --server | --class | --since | --limit | --before | \
      --keep | --severity | --status-no | --status-text | --updated-since | --name)
      return
      ;;
  esac

  # The command, its subcommand and how many positional arguments precede
  # the word being completed.
  local command="" sub="" word i
  local -i positional=0
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --home | --ops | --memory-mib | --group | --server | --class | --since | \
        --limit | --before | --keep | --severity | --status-no | --status-text | \
        --updated-since | --name | --format)
        ((i++))
        ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=$word
        elif [[ -z $sub && $command =~ ^(cost|history|user|class|status|object)$ ]]; then
          sub=$word
        else
          ((positional++))
        fi
        ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$global_options --version" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    fi
    return
  fi

  local subs=""
  case $command in
    cost) subs="set" ;;
    history) subs="prune" ;;
    user) subs="add passwd remove list" ;;
    class) subs="add remove list" ;;
    status) subs="add remove list" ;;
    object) subs="add set remove show list history import export" ;;
  esac
  if [[ -n $subs && -z $sub ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$subs" -- "$cur")
    [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W "$global_options" -- "$cur")
    return
  fi

  local options="" file_at=-1
  case "$command${sub:+ $sub}" in
    create) options="--ops --memory-mib --group --server --password-stdin --insecure-transport --adopt" ;;
    list) ;;
    info) ;;
    backup) file_at=1 ;;
    check) ;;
    summary) options="--class" ;;
    changes) options="--since --class --limit" ;;
    "cost set") options="--ops --memory-mib" ;;
    "history prune") options="--before --keep" ;;
    "user add" | "user passwd") options="--password-stdin" ;;
    "class remove" | "status remove") options="--force" ;;
    "object add") options="--severity --status-no" ;;
    "object set") options="--severity --status-text --status-no" ;;
    "object list") options="--class --severity --status-text --updated-since --name" ;;
    "object import") options="--format --create-classes"; file_at=1 ;;
    "object export") options="--class --format" ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options $global_options" -- "$cur")
    return
  fi
  # create names a new repository, and list takes no argument.
  [[ $command == create || $command == list ]] && return
  if ((positional == 0)); then
    mapfile -t COMPREPLY < <(compgen -W "$(_cawvadmin_repositories)" -- "$cur")
  elif ((positional == file_at)); then
    _cawvadmin_files "$cur"
  fi
}

complete -F _cawvadmin cawvadmin
