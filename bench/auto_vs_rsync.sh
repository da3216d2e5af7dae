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
# shellcheck source=../scripts/packages.sh
. "$root/scripts/packages.sh"

BUILD=${BUILD:-$root/build-bench}
REPS=${REPS:-5}
FILES=${FILES:-58000}
FOLDERS=${FOLDERS:-3000}
SEED=${SEED:-1}

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev rsync

echo "Building Release into $BUILD" >&2
cmake -S "$root" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON \
  -DTARVEX_SANITIZE=OFF >/dev/null
cmake --build "$BUILD" -j 2 --target tarvex tarvex_settings gentree >&2
tarvex=$BUILD/bin/tarvex
gentree=$BUILD/bin/gentree

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$gentree" make "$work/OLD" --files "$FILES" --folders "$FOLDERS" --seed "$SEED"
cp -a "$work/OLD" "$work/FROM"
"$gentree" mutate "$work/FROM" --seed $((SEED + 1))

now() {
  if [ -n "${EPOCHREALTIME:-}" ]; then echo "${EPOCHREALTIME/,/.}"; else date +%s.%N; fi
}

# A fresh copy of the old tree at $1, written out before anything is timed.
fresh() {
  rm -rf "$1"
  cp -a "$work/OLD" "$1"
  sync
  find "$work/FROM" "$1" >/dev/null
}

elapsed() {
  local start end
  start=$(now)
  if ! "$@" >/dev/null; then
    echo "benchmark: '$*' failed" >&2
    exit 1
  fi
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "Machine: $(nproc) cores, $(uname -sr), trees on $(df -T "$work" | awk 'NR == 2 { print $2 }')"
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
