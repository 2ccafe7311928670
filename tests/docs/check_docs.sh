#!/bin/bash
# Checks of the man pages and the bash completion of cawvadmin.
#
#   check_docs.sh render   MAN_DIR PAGE...     each page renders without a warning
#   check_docs.sh admin    MAN_DIR CAWVADMIN   cawvadmin.1 names every command,
#                                              its arguments and every option
#   check_docs.sh complete COMPLETION CAWVADMIN the completion loads and knows
#                                              every command and option
#   check_docs.sh sender   MAN_DIR COMPLETION CAWVSEND
#                                              cawvsend.1 names every option
#                                              of cawvsend --help, and the
#                                              completion offers them all
#   check_docs.sh web      MAN_DIR COMPLETION CAWVWEB
#                                              cawvweb.1 names every option
#                                              and exit code, and the
#                                              completion offers the options
#   check_docs.sh architecture SOURCE_DIR      docs/ARCHITECTURE.md names only
#                                              paths that exist, and every
#                                              folder at the top and in store/
#
# Exit 0: passed; 1: failed; 77: skipped (a tool is missing), which under
# CI=true is a failure instead.
set -u

# shellcheck source=tests/docs/verdicts.sh
source "$(dirname "$0")/verdicts.sh"

# The page as plain text on one long line: no hyphenation, no justification,
# every run of blanks one blank, so that a phrase is found wherever the lines
# broke.
page_text() {
  LC_ALL=C MANWIDTH=1000 man --nh --nj -l "$1" 2>/dev/null | tr -s ' \t\n' '   '
}

# The subcommands that a --help output lists.
help_subcommands() {
  "$@" --help | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'
}

# The long options that a --help output lists (its own and the global ones).
help_options() {
  "$@" --help | sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u
}

# The arguments of a command as its --help shows them: "REPO TEXT NUMBER".
help_positionals() {
  "$@" --help | sed -n 's/^Usage: cawvadmin .* \[OPTIONS\] *//p'
}

# Every command that does something: "create", ..., "object export".
leaf_commands() {
  local admin=$1 command sub
  for command in $(help_subcommands "$admin"); do
    local subs
    subs=$(help_subcommands "$admin" "$command")
    if [[ -z $subs ]]; then
      echo "$command"
    else
      for sub in $subs; do echo "$command $sub"; done
    fi
  done
}

check_render() {
  local dir=$1
  shift
  need_pages "$dir"
  [[ $# -gt 0 ]] || fail "no pages to check"
  local page warnings
  for page in "$@"; do
    if [[ ! -s $page ]]; then
      fail "$page was not built"
      continue
    fi
    # groff's "w" is every warning; its "all" leaves out undefined macros.
    if ! warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null); then
      fail "man -l $page failed: $warnings"
    elif [[ -n $warnings ]]; then
      fail "warnings rendering $page:"$'\n'"$warnings"
    fi
    # Every page has the sections a reader looks for.
    local text section
    text=$(page_text "$page")
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
      case $page in
        *.7) [[ $section == "EXIT STATUS" ]] && continue ;;
      esac
      [[ $text == *" $section "* ]] || fail "${page##*/} has no section $section"
    done
  done
}

check_admin() {
  local dir=$1 admin=$2
  need_pages "$dir"
  [[ -x $admin ]] || fail "no cawvadmin at $admin"
  local text
  text=" $(page_text "$dir/cawvadmin.1") "
  local leaves
  leaves=$(leaf_commands "$admin")
  [[ $(wc -l <<<"$leaves") -ge 20 ]] || fail "too few commands read from cawvadmin --help: $leaves"

  local leaf option args
  while read -r leaf; do
    # shellcheck disable=SC2086 # the command is one or two words
    args=$(help_positionals "$admin" $leaf)
    if [[ $text != *" $leaf${args:+ $args}"* ]]; then
      fail "cawvadmin.1 does not show \"$leaf${args:+ $args}\""
    fi
    # shellcheck disable=SC2086
    for option in $(help_options "$admin" $leaf); do
      [[ $text == *" $option"[\ ,\]\)]* ]] || fail "cawvadmin.1 does not name $option (of $leaf)"
    done
  done <<<"$leaves"
  for option in $(help_options "$admin") --version; do
    [[ $text == *" $option"[\ ,\]\)]* ]] || fail "cawvadmin.1 does not name $option"
  done
  # The exit codes of docs/admin.md.
  local code
  for code in 0 1 2; do
    [[ $text == *"EXIT STATUS"*" $code "* ]] || fail "cawvadmin.1 lacks exit code $code"
  done
}

# The words the completion offers for a command line ending in the word
# being completed.
complete_words() {
  local completion=$1
  shift
  bash -c '
    source "$0" || exit 1
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _cawvadmin
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@" | sort -u
}

check_complete() {
  local completion=$1 admin=$2
  command -v bash >/dev/null || skip "bash is not installed"
  local loaded
  loaded=$(bash -c 'source "$0" && complete -p cawvadmin' "$completion" 2>&1)
  [[ $loaded == "complete -F _cawvadmin cawvadmin" ]] || fail "the completion does not load: $loaded"

  local got
  got=$(complete_words "$completion" cawvadmin ob)
  [[ $got == object ]] || fail "\"cawvadmin ob\" completes to \"$got\", not \"object\""

  got=$(complete_words "$completion" cawvadmin "")
  [[ $got == "$(help_subcommands "$admin" | sort -u)" ]] ||
    fail "the commands completed differ from cawvadmin --help: $got"

  local command leaf
  for command in $(help_subcommands "$admin"); do
    local subs
    subs=$(help_subcommands "$admin" "$command" | sort -u)
    [[ -z $subs ]] && continue
    got=$(complete_words "$completion" cawvadmin "$command" "")
    [[ $got == "$subs" ]] || fail "\"cawvadmin $command\" completes to \"$got\", not \"$subs\""
  done

  # The options of each command, but --help, which every command has.
  while read -r leaf; do
    # shellcheck disable=SC2086
    got=$(complete_words "$completion" cawvadmin $leaf --)
    # shellcheck disable=SC2086
    want=$(help_options "$admin" $leaf)
    [[ $got == "$want" ]] || fail "options of \"$leaf\": completed ${got//$'\n'/ }, --help lists ${want//$'\n'/ }"
  done < <(leaf_commands "$admin")

  # Repository names from the repository directory, and files for import.
  local home
  home=$(mktemp -d)
  mkdir "$home/repos"
  touch "$home/repos/alpha.db" "$home/repos/beta.server" "$home/repos/.gamma.db.tmp-x1" "$home/repos/notes.txt"
  got=$(CAWVAPI_HOME=$home/repos complete_words "$completion" cawvadmin info "")
  [[ $got == $'alpha\nbeta' ]] || fail "repository names completed: ${got//$'\n'/ }"
  # Each of these runs in a subshell of its own, so that its environment
  # goes with it.
  # shellcheck disable=SC2030,SC2031
  got=$(
    unset CAWVAPI_HOME
    export XDG_DATA_HOME=$home HOME=/nonexistent
    complete_words "$completion" cawvadmin user list ""
  )
  [[ -z $got ]] || fail "names completed from an empty directory: $got"
  mv "$home/repos" "$home/cawvapi"
  # shellcheck disable=SC2030,SC2031
  got=$(
    unset CAWVAPI_HOME XDG_DATA_HOME
    export HOME=$home/home
    mkdir -p "$HOME/.local/share"
    ln -s "$home/cawvapi" "$HOME/.local/share/cawvapi"
    complete_words "$completion" cawvadmin user list a
  )
  [[ $got == alpha ]] || fail "HOME/.local/share/cawvapi not used: $got"
  # shellcheck disable=SC2030,SC2031
  got=$(
    unset CAWVAPI_HOME
    export XDG_DATA_HOME=$home
    complete_words "$completion" cawvadmin user list a
  )
  [[ $got == alpha ]] || fail "XDG_DATA_HOME/cawvapi not used: $got"
  got=$(complete_words "$completion" cawvadmin --home "$home/cawvapi" object show b)
  [[ $got == beta ]] || fail "--home not used: $got"
  got=$(complete_words "$completion" cawvadmin object import alpha "$home/cawvapi/no")
  [[ $got == "$home/cawvapi/notes.txt" ]] || fail "file of object import completed as \"$got\""
  got=$(complete_words "$completion" cawvadmin backup alpha "$home/cawvapi/no")
  [[ $got == "$home/cawvapi/notes.txt" ]] || fail "file of backup completed as \"$got\""
  rm -rf "$home"

  check_complete_names "$completion" "$admin"
}

# Class and object names read from a repository by cawvadmin itself (the
# first word), with a typed prefix's glob characters taken literally, and
# nothing written to the repository directory meanwhile.
check_complete_names() {
  local completion=$1 admin=$2 home got before
  home=$(mktemp -d)
  local step
  for step in "create r --ops 1 --memory-mib 1" "class add r Host" "class add r Dis*k" \
    "object add r Host a1" "object add r Host a[x]" "object add r Host ab" \
    "object add r Host b1" "object add r Dis*k sda"; do
    # shellcheck disable=SC2086
    "$admin" --home "$home" $step >/dev/null || fail "cawvadmin $step failed"
  done
  before=$(ls -A "$home")
  local -a cases=(
    "class remove r ''|Dis\\*k Host"
    "object show r Host a|a1 a\\[x\\] ab"
    "object history r Host a[|a\\[x\\]"
    "object set r Dis*k ''|sda"
    "object list r --class D|Dis\\*k"
    "summary r --class H|Host"
    "object add r Host a|"
  )
  local c words want
  for c in "${cases[@]}"; do
    words=${c%%|*}
    want=${c#*|}
    local -a line
    eval "line=($words)"
    got=$(complete_words "$completion" "$admin" --home "$home" "${line[@]}" | tr '\n' ' ')
    got=${got% }
    [[ $got == "$want" ]] || fail "\"cawvadmin $words\" completes to \"$got\", not \"$want\""
  done
  [[ $(ls -A "$home") == "$before" ]] || fail "completion wrote into the repository directory: $(ls -A "$home")"
  rm -rf "$home"
}

# A folder of the source tree as ARCHITECTURE.md may name it, or nothing for
# what is no part of the sources (build trees, dot folders).
source_folder() {
  case ${1##*/} in
    .* | build*) ;;
    *) echo "${1#"$2"/}/" ;;
  esac
}

check_architecture() {
  local root=$1
  local doc=$root/docs/ARCHITECTURE.md
  [[ -f $doc ]] || fail "no $doc"
  local token named=0
  # Every path in backticks: with a slash, from the top of the tree; a file
  # name alone, somewhere in it. Patterns, placeholders and other words are
  # left alone.
  # shellcheck disable=SC2016 # backticks, not an expansion
  while read -r token; do
    case $token in
      *[[:space:]\<\>\*\$\#\(\)\"=]* | -*) continue ;;
      */*)
        named=$((named + 1))
        [[ -e $root/$token ]] || fail "ARCHITECTURE.md names $token, which does not exist"
        ;;
      *.cc | *.h | *.md | *.sh | *.def | *.bash | *.cmake | *.scd)
        named=$((named + 1))
        [[ -n $(find "$root" -path "$root/build*" -prune -o -path "$root/.git" -prune -o \
          -name "$token" -print -quit) ]] ||
          fail "ARCHITECTURE.md names $token, which is in no folder"
        ;;
    esac
  done < <(grep -o '`[^`]*`' "$doc" | tr -d '`')
  [[ $named -ge 20 ]] || fail "too few paths read from ARCHITECTURE.md: $named"

  # The folders of the picture exist, and every folder is named somewhere.
  local word
  # shellcheck disable=SC2016
  while read -r word; do
    [[ -d $root/$word ]] || fail "the picture of ARCHITECTURE.md shows $word, which does not exist"
  done < <(sed -n '/^```/,/^```/p' "$doc" | grep -oE '[a-z_]+(/[a-z_]+)*/' | sort -u)
  local text folder dir
  text=$(<"$doc")
  for dir in "$root"/*/ "$root"/store/*/; do
    folder=$(source_folder "${dir%/}" "$root")
    [[ -z $folder ]] && continue
    [[ $text == *"$folder"* ]] || fail "ARCHITECTURE.md does not name the folder $folder"
  done
}

check_sender() {
  local dir=$1 completion=$2 sender=$3
  need_pages "$dir"
  [[ -x $sender ]] || fail "no cawvsend at $sender"
  local text options option got
  text=" $(page_text "$dir/cawvsend.1") "
  # --help lists "-h,--help" and the options; the completion offers them all.
  options=$("$sender" --help | sed -n 's/^  \(-h,\)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u)
  [[ $(wc -l <<<"$options") -ge 7 ]] || fail "too few options read from cawvsend --help: $options"
  for option in $options; do
    [[ $text == *" $option"[\ ,\]\)]* ]] || fail "cawvsend.1 does not name $option"
  done
  local code
  for code in 0 1 2 3; do
    [[ $text == *"EXIT STATUS"*" $code "* ]] || fail "cawvsend.1 lacks exit code $code"
  done
  got=$(bash -c '
    source "$0" || exit 1
    COMP_WORDS=(cawvsend plant alice --)
    COMP_CWORD=3
    _cawvsend
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" | sort -u)
  [[ $got == "$options" ]] ||
    fail "options completed: ${got//$'\n'/ }, cawvsend --help lists ${options//$'\n'/ }"
}

check_web() {
  local dir=$1 completion=$2 web=$3
  need_pages "$dir"
  [[ -x $web ]] || fail "no cawvweb at $web"
  local text options option got code
  text=" $(page_text "$dir/cawvweb.1") "
  options=$(help_options "$web")
  [[ $(wc -l <<<"$options") -ge 6 ]] || fail "too few options read from cawvweb --help: $options"
  for option in $options; do
    [[ $text == *" $option"[\ ,\]\)]* ]] || fail "cawvweb.1 does not name $option"
  done
  for code in 0 1 2; do
    [[ $text == *"EXIT STATUS"*" $code "* ]] || fail "cawvweb.1 lacks exit code $code"
  done
  got=$(bash -c '
    source "$0" || exit 1
    COMP_WORDS=(cawvweb prod --)
    COMP_CWORD=2
    _cawvweb
    printf "%s\n" "${COMPREPLY[@]}"' "$completion" | sort -u)
  [[ $got == "$options" ]] ||
    fail "options completed: ${got//$'\n'/ }, cawvweb --help lists ${options//$'\n'/ }"
}

mode=${1:-}
shift || true
case $mode in
  render) check_render "$@" ;;
  admin) check_admin "$@" ;;
  complete) check_complete "$@" ;;
  sender) check_sender "$@" ;;
  web) check_web "$@" ;;
  architecture) check_architecture "$@" ;;
  *)
    echo "usage: $0 render|admin|complete|sender|web|architecture ..." >&2
    exit 2
    ;;
esac
exit $failed
