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

# Runs cawvadmin on the repository directory of the command line for what a
# completion reads: never asking for a password (no terminal of its own,
# standard input from /dev/null), giving up after 2 s, and opening the
# repository for reading only, so that nothing is written.
_cawvadmin_read() {
  local home
  home=$(_cawvadmin_home)
  timeout 2 setsid -w "${COMP_WORDS[0]}" --home "$home" --json "$@" </dev/null 2>/dev/null
}

# The texts of the JSON that cawvadmin writes, one a line: the strings of a
# list ("  \"TEXT\",") or each object's name ("    \"name\": \"TEXT\","),
# unescaped; a text with a control character is left out.
_cawvadmin_json_texts() {
  local line text
  while IFS= read -r line; do
    case $line in
      '  "'*) text=${line#'  "'} ;;
      '    "name": "'*) text=${line#'    "name": "'} ;;
      *) continue ;;
    esac
    text=${text%,}
    text=${text%\"}
    text=${text//\\\"/\"}
    printf -v text '%b' "$text"
    [[ $text == *[[:cntrl:]]* ]] && continue
    printf '%s\n' "$text"
  done
}

# A typed prefix as a glob that matches it literally: * ? and [ in brackets.
_cawvadmin_glob_prefix() {
  local text=$1 glob="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      '*' | '?' | '[') glob+="[$c]" ;;
      *) glob+=$c ;;
    esac
  done
  printf '%s*\n' "$glob"
}

# Class names of repository $1 that start with $2, or object names of its
# class $3 (at most 200), as words of the command line.
_cawvadmin_names() {
  local repository=$1 cur=$2 class=${3-} name
  [[ -n $repository ]] || return
  COMPREPLY=()
  while IFS= read -r name; do
    [[ $name == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <(
    if [[ -n $class ]]; then
      _cawvadmin_read object list "$repository" --class "$class" \
        --name "$(_cawvadmin_glob_prefix "$cur")" --limit 200 | _cawvadmin_json_texts
    else
      _cawvadmin_read class list "$repository" | _cawvadmin_json_texts
    fi
  )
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
    --class)
      local j
      for ((j = 1; j < COMP_CWORD - 1; j++)); do
        case ${COMP_WORDS[j]} in
          --home | --ops | --memory-mib | --group | --server | --class | --since | \
            --limit | --before | --keep | --severity | --status-no | --status-text | \
            --updated-since | --name | --format)
            ((j++))
            ;;
          -*) ;;
          *)
            # The command (and its subcommand) first, then the repository.
            if [[ ${COMP_WORDS[j]} =~ ^(summary|changes)$ ]]; then
              _cawvadmin_names "${COMP_WORDS[j + 1]-}" "$cur"
            elif [[ ${COMP_WORDS[j]} == object ]]; then
              _cawvadmin_names "${COMP_WORDS[j + 2]-}" "$cur"
            fi
            return
            ;;
        esac
      done
      return
      ;;
    --ops | --memory-mib | --server | --since | --limit | --before | \
      --keep | --severity | --status-no | --status-text | --updated-since | --name)
      return
      ;;
  esac

  # The command, its subcommand and how many positional arguments precede
  # the word being completed.
  local command="" sub="" word i repository="" class_name=""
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
          ((positional == 0)) && repository=$word
          ((positional == 1)) && class_name=$word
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
    "object list") options="--class --severity --status-text --updated-since --name --limit" ;;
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
  elif [[ "$command $sub" =~ ^(class\ remove|object\ (add|set|remove|show|history))$ ]]; then
    # The class, then (but for a new object) the object's name.
    if ((positional == 1)); then
      _cawvadmin_names "$repository" "$cur"
    elif ((positional == 2)) && [[ $sub != add && $command == object ]]; then
      _cawvadmin_names "$repository" "$cur" "$class_name"
    fi
  fi
}

complete -F _cawvadmin cawvadmin
