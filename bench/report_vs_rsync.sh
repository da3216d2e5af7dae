#!/usr/bin/env bash
# Times a report run of tarvex against a dry run of rsync on the same pair of
# trees: both tools walk FROM and TO and tell what differs, and neither
# changes anything.
#
#   bench/report_vs_rsync.sh
#
# Settings, all from the environment:
#   BUILD      build folder (default: build-bench at the project root); it is
#              configured as Release without sanitizers, with the benchmarks
#   REPS       timed runs of each command (default 7)
#   FILES      files in the generated tree (default 58000)
#   FOLDERS    folders in the generated tree (default 3000)
#   SEED       gentree seed (default 1)
#   NONASCII   percent of non-ASCII names in the generated tree (default 3)
#   MUTATE     1: apply `gentree mutate` to FROM after the copy, so that both
#              tools find a small change set (default 0: identical trees)
#   SKIPCRUFT  1: also time `tarvex -skipcruft` (default 1)
#   WORK       folder for FROM and TO (default: a fresh temporary folder,
#              removed at the end); an existing FROM and TO there are reused
#              when WORK is given
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=common.sh
. "$root/bench/common.sh"

REPS=${REPS:-7}
FILES=${FILES:-58000}
FOLDERS=${FOLDERS:-3000}
NONASCII=${NONASCII:-3}
SEED=${SEED:-1}
MUTATE=${MUTATE:-0}
SKIPCRUFT=${SKIPCRUFT:-1}

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev rsync

bench_build tarvex tarvex_settings gentree
tarvex=$BUILD/bin/tarvex
gentree=$BUILD/bin/gentree

bench_workdir tarvex-bench
from=$work/FROM
to=$work/TO

if [ ! -d "$from" ] || [ ! -d "$to" ]; then
  rm -rf "$from" "$to"
  "$gentree" make "$from" --files "$FILES" --folders "$FOLDERS" --nonascii "$NONASCII" --seed "$SEED"
  cp -a "$from" "$to"
  if [ "$MUTATE" = 1 ]; then "$gentree" mutate "$from" --seed $((SEED + 1)); fi
  # Write-back of the new trees must not overlap the timed runs.
  sync
else
  echo "Reusing the trees in $work" >&2
fi

run_tarvex() { "$tarvex" "$from" "$to" -report "$@" >/dev/null; }
run_rsync() { rsync -rlt --delete -n -i "$from/" "$to/" >/dev/null; }

# Warm-up: fills the caches of folder entries and inodes for both trees, and
# shows what each tool finds.
find "$from" "$to" >/dev/null
if ! report=$("$tarvex" "$from" "$to" -report 2>&1); then
  printf '%s\n' "$report" | tail -n 20 >&2
  echo "benchmark: tarvex failed on these trees" >&2
  exit 1
fi
printf '%s\n' "$report" | grep -E '^(Compared|Differences) +=>' || true
echo "rsync items listed: $(rsync -rlt --delete -n -i "$from/" "$to/" | wc -l)"
run_tarvex -skipcruft
run_rsync

echo
machine_line
echo "Tree: $FILES files, $FOLDERS folders, $NONASCII% non-ASCII names, seed $SEED, mutated: $MUTATE; $REPS repetitions"
plain=() cruft=() rsyncs=()
for ((rep = 1; rep <= REPS; rep++)); do
  t=$(elapsed run_tarvex)
  plain+=("$t")
  line="rep $rep: tarvex $t s"
  if [ "$SKIPCRUFT" = 1 ]; then
    t=$(elapsed run_tarvex -skipcruft)
    cruft+=("$t")
    line+=", tarvex -skipcruft $t s"
  fi
  t=$(elapsed run_rsync)
  rsyncs+=("$t")
  echo "$line, rsync $t s"
done

m_plain=$(median "${plain[@]}")
m_rsync=$(median "${rsyncs[@]}")
echo
echo "median tarvex -report:            $m_plain s"
if [ "$SKIPCRUFT" = 1 ]; then
  m_cruft=$(median "${cruft[@]}")
  echo "median tarvex -report -skipcruft: $m_cruft s"
fi
echo "median rsync -rlt --delete -n -i: $m_rsync s"
echo "ratio tarvex / rsync:             $(ratio "$m_plain" "$m_rsync")"
if [ "$SKIPCRUFT" = 1 ]; then
  echo "ratio -skipcruft / plain tarvex:  $(ratio "$m_cruft" "$m_plain")"
fi
