# shellcheck shell=bash
# scripts/bench/local.sh, sourced by scripts/bench.sh: The objects' data and the local repositories: one of the cheapest hash
# cost (its bulk import timed) and one of the default cost per size, and
# the sqlite3 CLI's copy of each cheap one.
if [ "$quick" -eq 1 ]; then
  sizes=(1000 100000)
else
  sizes=(1000 100000 1000000)
fi
label_of() {
  case $1 in
    1000) echo 1k ;;
    100000) echo 100k ;;
    1000000) echo 1m ;;
  esac
}
display_of() { label_of "$1" | sed 's/m$/M/'; }
host_of() { printf 'host%07d' "$1"; }
# The updated object sits at 40% of the Host names, so no size favours it.
target_of() { host_of $(($1 * 2 / 5)); }
password=benchpw  # lower case: Wrenfold sends passwords in lower case
cheap=(--ops 1 --memory-mib 1)

say "data: ${sizes[*]} objects"
for n in "${sizes[@]}"; do
  # 80% Host, then Service, Router and Disk; severities and status numbers
  # vary so that no column holds one value only.
  awk -v n="$n" 'BEGIN {
    print "class,name,severity,status_no"
    hosts = int(n * 0.8); services = int(n * 0.1); routers = int(n * 0.05)
    disks = n - hosts - services - routers
    for (i = 1; i <= hosts; i++) printf "Host,host%07d,%d,%d\n", i, i % 7, (i % 2 ? 3 : 4)
    for (i = 1; i <= services; i++) printf "Service,svc%07d,0,3\n", i
    for (i = 1; i <= routers; i++) printf "Router,rtr%07d,%d,3\n", i, i % 3
    for (i = 1; i <= disks; i++) printf "Disk,disk%07d,0,%d\n", i, (i % 5 ? 3 : 0)
  }' >"$work/objects-$(label_of "$n").csv"
done

# A repository with its user and status texts but no objects yet.
cat >"$work/new-repository.sh" <<'EOF'
# new-repository.sh ADMIN NAME PASSWORD [create options...]
set -euo pipefail
admin=$1 name=$2 password=$3
shift 3
rm -f "$CAWVAPI_HOME/$name.db" "$CAWVAPI_HOME/$name.db-wal" "$CAWVAPI_HOME/$name.db-shm"
"$admin" create "$name" "$@" >/dev/null
printf '%s\n' "$password" | "$admin" user add "$name" bench --password-stdin >/dev/null
"$admin" status add "$name" Unknown 0 >/dev/null
"$admin" status add "$name" Running 3 >/dev/null
"$admin" status add "$name" Stopped 4 >/dev/null
EOF

import_runs() {
  case $1 in
    1000) echo 10 ;;
    100000) echo 5 ;;
    *) echo 3 ;;
  esac
}

say "repositories: cheapest hash cost (bulk import timed), then default cost"
# A local repository's layout version and schema, to compare.
layout_of() {
  sqlite3 -batch -bail "$1" 'PRAGMA user_version; SELECT type, name, sql FROM sqlite_schema ORDER BY 2;'
}
for n in "${sizes[@]}"; do
  l=$(label_of "$n")
  # The last timed import leaves the repository for the benchmarks.
  hyperfine -N --style basic --time-unit millisecond --warmup 0 --runs "$(import_runs "$n")" \
    --prepare "bash $(printf '%q' "$work/new-repository.sh") $(printf '%q ' "$admin" "cheap-$l" "$password" "${cheap[@]}")" \
    --export-json "$raw/import-$l.json" --export-markdown "$raw/import-$l.md" \
    --export-csv "$raw/import-$l.csv" \
    -n "import-$l" "$(printf '%q ' "$admin" object import "cheap-$l" "$work/objects-$l.csv" --format csv --create-classes)"
  bash "$work/new-repository.sh" "$admin" "dflt-$l" "$password"
  "$admin" object import "dflt-$l" "$work/objects-$l.csv" --format csv --create-classes >/dev/null
  for repo in "cheap-$l" "dflt-$l"; do
    sqlite3 -batch -bail "$CAWVAPI_HOME/$repo.db" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
    got=$(sqlite3 -batch "$CAWVAPI_HOME/$repo.db" 'SELECT count(*) FROM objects;')
    [ "$got" -eq "$n" ] || { echo "bench.sh: $repo holds $got objects, not $n" >&2; exit 1; }
  done
  # The sqlite3 CLI works on a copy, so that its history rows stay apart.
  cp "$CAWVAPI_HOME/cheap-$l.db" "$work/sqlite-$l.db"
  # So it has the store's layout and layout version; checked all the same,
  # since every ratio against it rests on that.
  layout_of "$CAWVAPI_HOME/cheap-$l.db" >"$raw/layout-store-$l.txt"
  layout_of "$work/sqlite-$l.db" >"$raw/layout-sqlite-$l.txt"
  if ! grep -q history_by_time "$raw/layout-store-$l.txt" ||
    ! diff -u "$raw/layout-store-$l.txt" "$raw/layout-sqlite-$l.txt" >&2; then
    echo "bench.sh: the sqlite3 CLI's copy of cheap-$l lacks the store's layout" >&2
    exit 1
  fi
done
