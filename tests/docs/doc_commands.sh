#!/bin/bash
# Runs the commands that README.md and docs/*.md give their readers.
#
#   doc_commands.sh SOURCE_DIR BUILD_DIR
#
# A command is a line of a ```sh block, or an inline `build/DIR/TOOL ...`,
# `timeout N build/...` or `man -l build/...` of the text. Each one is
#  - named in commands.txt as run by a script that CI runs ("run-by
#    SCRIPT: COMMAND"); that script must hold the command as written, and
#    CI must reach it from .ci/run; or
#  - named as the long form of such a command ("short-of SHORT: COMMAND"):
#    the same script with more work, which CI runs as SHORT, a run-by
#    command of the same script; or else
#  - run here as written, in order, in one shell session: in a scratch
#    folder that is also HOME, whose build/ is this build tree, with the
#    installed tree's bin/ ($HOME/opt/cawv/bin, made by the command of
#    docs/install.md) first on PATH and standard input /dev/null. It must
#    exit 0, unless commands.txt gives its status ("exits N: COMMAND").
# In README.md, the first plain ``` block after a ```sh block, before the
# next ```sh block, is what that block prints; it is compared with the
# output, with the scratch folder shown as /home/you, times as TIME, "about
# N ms" as such and trailing blanks dropped.
#
# Exit 0: passed; 1: failed; 77: skipped (man or the built pages are
# missing), which under CI=true is a failure instead.
set -u

source_dir=$1
build_dir=$2
registry=$source_dir/tests/docs/commands.txt

# shellcheck source=tests/docs/verdicts.sh
source "$(dirname "$0")/verdicts.sh"
need_pages "$build_dir/docs/man"

work=$(mktemp -d "$build_dir/doc-commands.XXXXXX")
# A failed run keeps its work directory, the session's script and outputs.
trap 'if [[ $failed -eq 0 ]]; then rm -rf "$work"; else echo "kept: $work" >&2; fi' EXIT
scratch=$work/home
mkdir -p "$scratch/tmp" "$work/out" "$work/expected"
ln -s "$build_dir" "$scratch/build"

# file TAB line TAB block TAB command, one per command; block is 0 for an
# inline command. expected/BLOCK holds the output shown after block BLOCK.
(cd "$source_dir" && awk -v expected="$work/expected" '
  FNR == 1 { inblock = 0; last_sh = 0 }
  /^```/ {
    if (!inblock) {
      inblock = 1
      info = substr($0, 4)
      gsub(/[ \t]/, "", info)
      kind = "other"
      if (info == "sh") {
        kind = "sh"
        block++
        last_sh = block
      } else if (info == "" && last_sh && FILENAME == "README.md") {
        kind = "output"
        out = expected "/" last_sh
        printf "" > out
        print FILENAME ":" FNR > (out ".where")
        close(out ".where")
        last_sh = 0
      }
    } else {
      inblock = 0
      if (kind == "output") close(out)
    }
    next
  }
  inblock && kind == "sh" {
    if ($0 !~ /^[ \t]*(#|$)/) print FILENAME "\t" FNR "\t" block "\t" $0
    next
  }
  inblock && kind == "output" { print > out; next }
  !inblock {
    rest = $0
    while (match(rest, /`[^`]+`/)) {
      span = substr(rest, RSTART + 1, RLENGTH - 2)
      if (span ~ /^(timeout [0-9]+ |man -l )?build\/[a-z]+\/[^ ]+( |$)/)
        print FILENAME "\t" FNR "\t0\t" span
      rest = substr(rest, RSTART + RLENGTH)
    }
  }
' README.md docs/*.md) >"$work/commands.tsv"

[[ $(wc -l <"$work/commands.tsv") -ge 20 ]] ||
  fail "too few commands found: $(cat "$work/commands.tsv")"

# A command without its trailing comment.
bare() {
  sed -E 's/[[:space:]]+#.*$//; s/[[:space:]]+$//' <<<"$1"
}

# The entry of commands.txt for a command: "run-by SCRIPT" or "exits N".
entry_of() {
  awk -v want="$1" '
    /^[ \t]*(#|$)/ { next }
    {
      colon = index($0, ": ")
      if (colon && substr($0, colon + 2) == want) { print substr($0, 1, colon - 1); exit }
    }' "$registry"
}

# Whether SCRIPT holds COMMAND as written, followed by the end of the line
# or by a blank, a redirection, a pipe or a list operator.
script_holds() {
  COMMAND=$2 awk '
    BEGIN { command = ENVIRON["COMMAND"] }
    {
      at = index($0, command)
      if (at) {
        after = substr($0, at + length(command), 1)
        if (after == "" || after ~ /[ \t;|&>)]/) found = 1
      }
    }
    END { exit !found }' "$source_dir/$1"
}

# Whether CI runs SCRIPT: .ci/run itself, or a script that a script CI runs
# names at the start of a line (after at most one word: exec, a wrapper).
ci_runs() {
  local script=$1 depth=${2:-0} runner
  [[ $script == .ci/run ]] && return 0
  ((depth < 4)) || return 1
  for runner in "$source_dir"/.ci/run "$source_dir"/scripts/*.sh; do
    runner=${runner#"$source_dir"/}
    [[ $runner == "$script" ]] && continue
    if grep -Eq "^[[:space:]]*([a-z_]+ )?$script([[:space:]]|$)" "$source_dir/$runner" &&
      ci_runs "$runner" $((depth + 1)); then
      return 0
    fi
  done
  return 1
}

# The session: each command as written, its output and status kept apart;
# the status is given back to the shell, so that "echo $?" sees it.
session=$work/session.sh
cat >"$session" <<EOF
cd "$scratch" || exit 1
export HOME="$scratch" TMP="$scratch/tmp" TMPDIR="$scratch/tmp"
export PATH="$scratch/opt/cawv/bin:$(dirname "$(command -v cmake)"):\$PATH"
unset CAWVAPI_HOME XDG_DATA_HOME CAWVAPI_FAULTS CAWVAPI_JOURNAL
__cawv_status() { return "\$1"; }
EOF

declare -a where want_status block_of
declare -A registered_seen
n=0
while IFS=$'\t' read -r file line block command; do
  key=$(bare "$command")
  entry=$(entry_of "$key")
  case $entry in
    "run-by "*)
      script=${entry#run-by }
      registered_seen[$key]=1
      [[ $block == 0 || ! -f $work/expected/$block ]] ||
        fail "$file:$line: its output is shown, but it is run by $script, not here"
      if [[ ! -f $source_dir/$script ]]; then
        fail "$file:$line: \"$key\": no script $script"
      elif ! script_holds "$script" "$key"; then
        fail "$file:$line: $script does not run \"$key\" as written"
      elif ! ci_runs "$script"; then
        fail "$file:$line: \"$key\": CI does not run $script"
      fi
      continue
      ;;
    "short-of "*)
      short=${entry#short-of }
      registered_seen[$key]=1
      if [[ $(entry_of "$short") != "run-by "* ]]; then
        fail "$file:$line: \"$key\": its short form \"$short\" is not a run-by command"
      elif [[ ${short%% *} != "${key%% *}" ]]; then
        fail "$file:$line: \"$short\" is not a short form of \"$key\""
      fi
      continue
      ;;
    "exits "*)
      registered_seen[$key]=1
      status=${entry#exits }
      ;;
    "")
      status=0
      ;;
    *)
      fail "commands.txt: \"$entry\" for \"$key\" is neither run-by, short-of nor exits"
      continue
      ;;
  esac
  n=$((n + 1))
  where[n]="$file:$line"
  want_status[n]=$status
  block_of[n]=$block
  # shellcheck disable=SC2016 # $? and $__cawv_rc belong to the session
  printf '{\n%s\n} >"%s/out/%d" 2>&1\n__cawv_rc=$?\necho "$__cawv_rc" >"%s/out/%d.status"\n__cawv_status "$__cawv_rc"\n' \
    "$command" "$work" "$n" "$work" "$n" >>"$session"
done <"$work/commands.tsv"

# Every entry of commands.txt is still a command of the docs.
while IFS= read -r registered; do
  [[ -n ${registered_seen[$registered]:-} ]] ||
    fail "commands.txt names \"$registered\", which no README or docs page gives"
done < <(sed -E '/^[[:space:]]*(#|$)/d; s/^[^:]*: //' "$registry")

echo "running $n commands"
bash "$session" </dev/null >"$work/session.log" 2>&1

for ((i = 1; i <= n; i++)); do
  got=$(cat "$work/out/$i.status" 2>/dev/null || echo "none (the session stopped)")
  if [[ $got != "${want_status[i]}" ]]; then
    fail "${where[i]}: exit status $got, not ${want_status[i]}:"$'\n'"$(head -c 2000 "$work/out/$i" 2>/dev/null)"
  fi
done

normalize() {
  local text
  text=$(cat)
  text=${text//"$scratch"/\/home\/you}
  sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g
          s/about [0-9]+ ms/about N ms/
          s/[[:space:]]+$//' <<<"$text"
}

compared=0
for expected in "$work"/expected/*; do
  [[ -e $expected && $expected != *.where ]] || continue
  block=${expected##*/}
  : >"$work/printed"
  for ((i = 1; i <= n; i++)); do
    [[ ${block_of[i]} == "$block" ]] && cat "$work/out/$i" >>"$work/printed"
  done
  if ! diff -u --label shown --label printed <(normalize <"$expected") <(normalize <"$work/printed") \
    >"$work/diff"; then
    fail "$(cat "$expected.where"): the output shown differs from what the commands above it print:"$'\n'"$(cat "$work/diff")"
  fi
  compared=$((compared + 1))
done
[[ $compared -ge 4 ]] || fail "only $compared outputs of README.md compared"

if [[ $failed -ne 0 ]]; then
  echo "the session's own output:" >&2
  cat "$work/session.log" >&2
  exit 1
fi
echo "passed: $n commands run, $compared outputs compared, the others run by CI"
