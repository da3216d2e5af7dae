#!/usr/bin/env bash
# Times an updating run of tarvex against rsync doing the same work: both
# bring a copy of the tree up to date with a FROM that carries a small change
# set (about 50 changed, 20 new and 20 deleted files, 2 new folders and 1
# deleted), each on its own fresh copy of the old tree for every repetition.
#
#   bench/auto_vs_rsync.sh
#
# Settings, all from the environment:
#   BUILD    build folder (default: build-bench at the project root)
#   REPS     timed runs of each command (default 5)
#   FILES    files in the generated tree (default 58000)
#   FOLDERS  folders in the generated tree (default 3000)
#   SEED     gentree seed (default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=common.sh
. "$root/bench/common.sh"

REPS=${REPS:-5}
FILES=${FILES:-58000}
FOLDERS=${FOLDERS:-3000}
SEED=${SEED:-1}

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev rsync

bench_build tarvex tarvex_settings gentree
tarvex=$BUILD/bin/tarvex
gentree=$BUILD/bin/gentree

WORK='' bench_workdir tarvex-bench
"$gentree" make "$work/OLD" --files "$FILES" --folders "$FOLDERS" --seed "$SEED"
cp -a "$work/OLD" "$work/FROM"
"$gentree" mutate "$work/FROM" --seed $((SEED + 1))

# A fresh copy of the old tree at $1, written out before anything is timed.
fresh() {
  rm -rf "$1"
  cp -a "$work/OLD" "$1"
  sync
  find "$work/FROM" "$1" >/dev/null
}

machine_line
echo "Tree: $FILES files, $FOLDERS folders, seed $SEED; $REPS repetitions"
tarvexes=() rsyncs=()
for ((rep = 1; rep <= REPS; rep++)); do
  fresh "$work/TO"
  t=$(elapsed "$tarvex" "$work/FROM" "$work/TO" -auto)
  tarvexes+=("$t")
  fresh "$work/TO"
  r=$(elapsed rsync -rlt --delete "$work/FROM/" "$work/TO/")
  rsyncs+=("$r")
  echo "rep $rep: tarvex -auto $t s, rsync -rlt --delete $r s"
done

# The result is checked once: after tarvex, a report finds nothing left.
fresh "$work/TO"
"$tarvex" "$work/FROM" "$work/TO" -auto >/dev/null
"$tarvex" "$work/FROM" "$work/TO" -report | grep -E '^Differences =>'

m_tarvex=$(median "${tarvexes[@]}")
m_rsync=$(median "${rsyncs[@]}")
echo
echo "median tarvex -auto:          $m_tarvex s"
echo "median rsync -rlt --delete:   $m_rsync s"
echo "ratio tarvex / rsync:         $(ratio "$m_tarvex" "$m_rsync")"
