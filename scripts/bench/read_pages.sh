# shellcheck shell=bash
# scripts/bench/read_pages.sh, sourced by scripts/bench.sh: what a status
# page's reads cost at 1M objects (--quick: 1k), opened for reading only: a
# page of 100 objects in each order, first and halfway through, the changes
# and one history a page at a time, the last change's time, the counts. On
# the listings' local repository (with its object's history) and on the
# server repository of that size. Each figure is the median of --rounds
# runs (at least 3) of cawv-read-pages.

read_rounds=$((rounds < 3 ? 3 : rounds))
say "a status page's reads, $(display_of "$list_n") objects: pages of 100, $read_rounds rounds"
read_pages() {  # KIND REPOSITORY [ENVIRONMENT...]
  local kind=$1 repo=$2 line
  shift 2
  env "$@" "$bin/bench/cawv-read-pages" "$CAWVAPI_HOME" "$repo" "$read_rounds" \
    >"$raw/read-pages-$kind-$list_l.txt" ||
    { echo "bench.sh: cawv-read-pages $repo failed" >&2; exit 1; }
  while read -r line; do
    fig[read_${kind}_${line%% *}]=${line#* }
  done <"$raw/read-pages-$kind-$list_l.txt"
}
read_pages local "$list_repo"
read_pages server "srv-$list_l" PGUSER=cawv_admin
