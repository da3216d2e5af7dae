#!/usr/bin/env bash
# Times arbocheck against diff on the same pair of identical trees: both read
# every same-named file pair to its end and compare symlinks by their texts.
#
#   bench/arbocheck_vs_diff.sh
#   REPS=9 FILES=20000 BIG=300 bench/arbocheck_vs_diff.sh
#
# FROM is a tree of `gentree make` (small files) plus BIG files of 1 to 8 MiB
# of random bytes in folders of 50, so that reading contents matters; TO is a
# copy made with `cp -a`. Before the timed runs every file of both trees is
# read once, so that both tools find the trees in the page cache, and one
# untimed run of each tool checks that both find the trees the same.
#
# diff runs as `diff -rq --no-dereference`: plain `diff -r` follows symlinks,
# so it would read the linked files again and fail on the dangling links that
# gentree makes, while arbocheck compares links by their texts.
#
# Settings, all from the environment:
#   BUILD      build folder (default: build-bench at the project root); it is
#              configured as Release without sanitizers, with the benchmarks
#   REPS       timed runs of each tool (default 7)
#   FILES      small files in the generated tree (default 20000)
#   FOLDERS    folders in the generated tree (default 1000)
#   BIG        files of 1 to 8 MiB added to FROM (default 300)
#   SEED       gentree seed, and seed of the big files' sizes (default 1)
#   WORK       folder for FROM and TO (default: a fresh temporary folder,
#              removed at the end); an existing FROM and TO there are reused
#              when WORK is given
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=common.sh
. "$root/bench/common.sh"

REPS=${REPS:-7}
FILES=${FILES:-20000}
FOLDERS=${FOLDERS:-1000}
BIG=${BIG:-300}
SEED=${SEED:-1}

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev diffutils

bench_build arbocheck gentree
arbocheck=$BUILD/bin/arbocheck
gentree=$BUILD/bin/gentree

bench_workdir arbocheck-bench
from=$work/FROM
to=$work/TO

# BIG files of random bytes, 1 to 8 MiB each (sizes from the seed), in
# folders of 50 under FROM/big.
add_big_files() {
  awk -v n="$BIG" -v seed="$SEED" 'BEGIN {
    srand(seed)
    for (k = 0; k < n; k++) printf "%d %d\n", k, 1048576 + int(rand() * 7 * 1048576)
  }' | while read -r k size; do
    dir=$from/big/d$((k / 50))
    mkdir -p "$dir"
    head -c "$size" /dev/urandom >"$dir/f$k.bin"
  done
}

if [ ! -d "$from" ] || [ ! -d "$to" ]; then
  rm -rf "$from" "$to"
  "$gentree" make "$from" --files "$FILES" --folders "$FOLDERS" --seed "$SEED"
  add_big_files
  cp -a "$from" "$to"
  # Write-back of the new trees must not overlap the timed runs.
  sync
else
  echo "Reusing the trees in $work" >&2
fi

run_arbocheck() { "$arbocheck" "$from" "$to" >/dev/null; }
run_diff() { diff -rq --no-dereference "$from" "$to" >/dev/null; }

# Warm-up: every file of both trees into the page cache, then one untimed run
# of each tool, which must find the trees the same.
find "$from" "$to" -type f -exec cat {} + >/dev/null
"$arbocheck" "$from" "$to" | tail -n 1
run_diff

echo
machine_line
echo "Tree: $FILES small files, $FOLDERS folders, $BIG files of 1-8 MiB, seed $SEED;" \
  "$(du -sh "$from" | cut -f1) a side; $REPS repetitions"
checks=() diffs=()
for ((rep = 1; rep <= REPS; rep++)); do
  # Alternate which tool goes first, so that neither always follows the other.
  if ((rep % 2)); then
    a=$(elapsed run_arbocheck)
    d=$(elapsed run_diff)
  else
    d=$(elapsed run_diff)
    a=$(elapsed run_arbocheck)
  fi
  checks+=("$a")
  diffs+=("$d")
  echo "rep $rep: arbocheck $a s, diff -rq $d s"
done

m_check=$(median "${checks[@]}")
m_diff=$(median "${diffs[@]}")
echo
echo "median arbocheck:                  $m_check s"
echo "median diff -rq --no-dereference:  $m_diff s"
echo "ratio arbocheck / diff:            $(ratio "$m_check" "$m_diff")"
