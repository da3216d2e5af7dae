#!/usr/bin/env bash
# The benchmark suite: what a user may expect of tarvex beside rsync, cp and
# the floor of any comparison, at three tree sizes. Never part of ./test.sh.
#
#   ./bench.sh
#   SIZES="58000" REPS=3 ./bench.sh
#
# It builds Release into build-bench (or $BUILD), makes the trees with the
# deterministic generator (bench/gentree.cpp) under bench/out (or $WORK, kept
# and reused), builds the floor program (bench/floor.cpp), and times each
# command REPS times, interleaved (one run of each command per round):
#   - comparison, identical trees and with the small change set: tarvex
#     -report against rsync -rlt --delete -n -i and the floor on one thread
#     and on two; warm (after an untimed warm-up) and cold (caches dropped
#     before every run: only as root on a machine that allows it; the script
#     says when it cannot);
#   - peak memory of each comparing tool (GNU time, largest resident set);
#   - applying the small change set to a fresh copy of TO: tarvex -auto
#     against rsync -rlt --delete (at the sizes in APPLY_SIZES);
#   - -skipcruft and trees of 10% non-ASCII names against the plain run, and a
#     full copy into an empty TO against cp -a (at the first size);
#   - many differences: trees whose every file differs in time only (the
#     same tree made again with its file times moved by an hour), -report
#     time and peak memory against the same trees with equal dates, at the
#     counts in DIFF_SIZES, in one folder for every 200 files;
#   - first copies into an empty TO against their peers (cp -a, rsync -a,
#     and rclone sync when it is installed), each copy ended by `sync` inside
#     its time, the tools' order turning from round to round, the ratio the
#     median of each round's own ratio: the first size's tree, the big-file
#     tree (that tree plus 100 files of 1 MiB, two of 50 MiB, one of 100 MiB
#     and one of 200 MiB, made once under $WORK/big), and the big-file tree
#     again with two CPU-bound processes running beside every tool, and the
#     first size's tree with the caches dropped before every copy (where
#     they can be, as for the cold comparisons); then the small change set applied by tarvex -auto and rsync -a --delete in
#     paired rounds, and what rsync -rlt -n -i still lists afterwards (folder
#     times included).
# It writes docs/PERFORMANCE.md: machine, date, commands, medians and ratios,
# and docs/performance.svg, the plot of time against tree size, warm and
# cold (bench/plot.sh).
#
# Settings (environment): SIZES (files per tree, default "58000 500000
# 1000000"), REPS (default 5), APPLY_SIZES (default: the first size), COLD
# (1 default: try cold runs), COLD_SIZES (default: every size), THREADS
# (floor threads, default 2), DIFF_SIZES (default "100000 1000000"; empty
# for none), COPY (1 default: the copies against their peers; 0 leaves them
# out), COPY_REPS (default REPS), BUILD, WORK.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

SIZES=${SIZES:-"58000 500000 1000000"}
REPS=${REPS:-5}
read -r -a sizes <<<"$SIZES"
APPLY_SIZES=${APPLY_SIZES:-${sizes[0]}}
COLD=${COLD:-1}
COLD_SIZES=${COLD_SIZES:-$SIZES}
THREADS=${THREADS:-2}
DIFF_SIZES=${DIFF_SIZES-"100000 1000000"}

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev rsync time
bench_build tarvex tarvex_settings gentree floor
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
tarvex=$BUILD/bin/tarvex
gentree=$BUILD/bin/gentree
floor=$BUILD/bin/floor

WORK=${WORK:-$root/bench/out}
bench_workdir tarvex-suite
doc=$root/docs/PERFORMANCE.md
svg=$root/docs/performance.svg
mkdir -p "$root/docs"

# Cold runs need a cache that can be dropped.
can_drop=0
if [ "$COLD" = 1 ]; then
  if [ "$(id -u)" -eq 0 ] && sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    can_drop=1
  else
    echo "Cold runs skipped: the caches cannot be dropped here (needs root and a writable /proc/sys/vm/drop_caches)" >&2
  fi
fi
drop() { sync && echo 3 >/proc/sys/vm/drop_caches; }

# Trees for N files: A and B identical, C is A with the small change set.
folders_for() { echo $(($1 * 3000 / 58000)); }
make_trees() {
  local n=$1 dir=$work/$1
  [ -f "$dir/.done" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  echo "Making the trees of $n files in $dir" >&2
  "$gentree" make "$dir/A" --files "$n" --folders "$(folders_for "$n")" --seed 1 >/dev/null
  "$gentree" make "$dir/B" --files "$n" --folders "$(folders_for "$n")" --seed 1 >/dev/null
  "$gentree" make "$dir/C" --files "$n" --folders "$(folders_for "$n")" --seed 1 >/dev/null
  "$gentree" mutate "$dir/C" --seed 2 >/dev/null
  if [ "$n" = "${sizes[0]}" ]; then
    "$gentree" make "$dir/U" --files "$n" --folders "$(folders_for "$n")" --nonascii 10 --seed 1 >/dev/null
    "$gentree" make "$dir/V" --files "$n" --folders "$(folders_for "$n")" --nonascii 10 --seed 1 >/dev/null
  fi
  sync
  touch "$dir/.done"
}

# The commands, by name; $d is the folder of the current size's trees.
run_cmd() {
  local d=$work/$size
  case $1 in
  tarvex_same) "$tarvex" "$d/A" "$d/B" -report ;;
  rsync_same) rsync -rlt --delete -n -i "$d/A/" "$d/B/" ;;
  floor1_same) "$floor" "$d/A" "$d/B" ;;
  floorN_same) "$floor" --threads "$THREADS" "$d/A" "$d/B" ;;
  tarvex_change) "$tarvex" "$d/C" "$d/B" -report ;;
  rsync_change) rsync -rlt --delete -n -i "$d/C/" "$d/B/" ;;
  floor1_change) "$floor" "$d/C" "$d/B" ;;
  floorN_change) "$floor" --threads "$THREADS" "$d/C" "$d/B" ;;
  tarvex_cruft) "$tarvex" "$d/C" "$d/B" -report -skipcruft ;;
  tarvex_nonascii) "$tarvex" "$d/U" "$d/V" -report ;;
  tarvex_redated) "$tarvex" "$work/diffs/$size/A" "$work/diffs/$size/D" -report ;;
  tarvex_dated) "$tarvex" "$work/diffs/$size/A" "$work/diffs/$size/E" -report ;;
  esac
}
compare_cmds=(tarvex_same rsync_same floor1_same floorN_same tarvex_change rsync_change floor1_change floorN_change)

declare -A med
# Times `cmds` REPS times each, interleaved; `mode` is cold, or warm (opts
# and diffs: warm too, the rounds of options and names and of many
# differences, kept apart).
time_round() {
  local mode=$1
  shift
  local -A all=()
  local rep c t
  if [ "$mode" != cold ]; then
    for c in "$@"; do run_cmd "$c" >/dev/null; done
  fi
  for ((rep = 1; rep <= REPS; rep++)); do
    for c in "$@"; do
      [ "$mode" = cold ] && drop
      t=$(elapsed run_cmd "$c")
      all[$c]+="$t "
      echo "  $size $mode rep $rep: $c $t s" >&2
    done
  done
  for c in "$@"; do
    # shellcheck disable=SC2086  # the times are numbers
    med[$size.$mode.$c]=$(median ${all[$c]})
  done
}

# Peak resident memory in MB of one run.
peak_mb() {
  /usr/bin/time -f '%M' -o "$work/.peak" "$@" >/dev/null 2>&1
  awk '{ k = $1 } END { printf "%.1f", k / 1024 }' "$work/.peak"
}

for size in "${sizes[@]}"; do
  make_trees "$size"
  echo "Timing $size files" >&2
  time_round warm "${compare_cmds[@]}"
  if [ "$can_drop" = 1 ] && [[ " $COLD_SIZES " == *" $size "* ]]; then
    time_round cold "${compare_cmds[@]}"
  fi
  d=$work/$size
  med[$size.mem.tarvex]=$(peak_mb "$tarvex" "$d/C" "$d/B" -report)
  med[$size.mem.rsync]=$(peak_mb rsync -rlt --delete -n -i "$d/C/" "$d/B/")
  med[$size.mem.floor1]=$(peak_mb "$floor" "$d/C" "$d/B")
  if [ "$size" = "${sizes[0]}" ]; then time_round opts tarvex_change tarvex_cruft tarvex_same tarvex_nonascii; fi
done

# Trees of N files where every file differs in time only: A, its twin E,
# and D, A made again with each file's time moved by an hour.
make_diff_trees() {
  local n=$1 dir=$work/diffs/$1 folders=$(($1 / 200))
  [ -f "$dir/.done" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir"
  echo "Making the trees of $n differences in $dir" >&2
  "$gentree" make "$dir/A" --files "$n" --folders "$folders" --seed 1 >/dev/null
  "$gentree" make "$dir/E" --files "$n" --folders "$folders" --seed 1 >/dev/null
  "$gentree" make "$dir/D" --files "$n" --folders "$folders" --seed 1 --redate 3600 >/dev/null
  sync
  touch "$dir/.done"
}
for size in $DIFF_SIZES; do
  make_diff_trees "$size"
  echo "Timing $size differences" >&2
  time_round diffs tarvex_redated tarvex_dated
  med[$size.mem.redated]=$(peak_mb "$tarvex" "$work/diffs/$size/A" "$work/diffs/$size/D" -report)
  med[$size.mem.dated]=$(peak_mb "$tarvex" "$work/diffs/$size/A" "$work/diffs/$size/E" -report)
done

# Applying the small change set, and a full copy, each to a fresh TO.
apply_round() {
  local d=$work/$size t rep
  local -a tv=() rs=() tc=() cp=()
  for ((rep = 1; rep <= REPS; rep++)); do
    rm -rf "$d/T" && cp -a "$d/B" "$d/T" && sync
    t=$(elapsed "$tarvex" "$d/C" "$d/T" -auto) && tv+=("$t")
    rm -rf "$d/T" && cp -a "$d/B" "$d/T" && sync
    t=$(elapsed rsync -rlt --delete "$d/C/" "$d/T/") && rs+=("$t")
    echo "  $size apply rep $rep: tarvex ${tv[-1]} s, rsync $t s" >&2
    if [ "$size" = "${sizes[0]}" ]; then
      rm -rf "$d/T" && mkdir "$d/T" && sync
      t=$(elapsed "$tarvex" "$d/A" "$d/T" -auto) && tc+=("$t")
      rm -rf "$d/T" && sync
      t=$(elapsed cp -a "$d/A" "$d/T") && cp+=("$t")
      echo "  $size full copy rep $rep: tarvex ${tc[-1]} s, cp -a $t s" >&2
    fi
  done
  rm -rf "$d/T"
  med[$size.apply.tarvex]=$(median "${tv[@]}")
  med[$size.apply.rsync]=$(median "${rs[@]}")
  if [ "$size" = "${sizes[0]}" ]; then
    med[$size.copy.tarvex]=$(median "${tc[@]}")
    med[$size.copy.cp]=$(median "${cp[@]}")
  fi
}
for size in $APPLY_SIZES; do apply_round; done

# --- Copies against their peers ------------------------------------------------
# A first run into an empty TO, and the small change set applied, each timed
# against its peers on the same machine in the same rounds: interleaved (the
# order of the tools turns from round to round), every copy ended by `sync` so
# that its write-back is paid by itself, and each round's ratio to the peer
# taken before the median, so that a noisy round moves both sides of a pair.
# COPY=0 leaves these cases out; COPY_REPS rounds (default REPS).
COPY=${COPY:-1}
COPY_REPS=${COPY_REPS:-$REPS}
declare -A cpy

# The big-file tree: the first size's gentree tree plus 100 files of 1 MiB,
# two of 50 MiB, one of 100 MiB and one of 200 MiB, of random bytes.
make_big_tree() {
  local dir=$work/big k
  [ -f "$dir/.done" ] && return 0
  rm -rf "$dir" && mkdir -p "$dir/BIG"
  echo "Making the big-file tree in $dir" >&2
  "$gentree" make "$dir/BIG" --files "${sizes[0]}" --folders "$(folders_for "${sizes[0]}")" --seed 1 >/dev/null
  mkdir "$dir/BIG/large"
  for ((k = 0; k < 100; k++)); do head -c 1048576 /dev/urandom >"$dir/BIG/large/m$k.bin"; done
  head -c $((50 << 20)) /dev/urandom >"$dir/BIG/large/h1.bin"
  head -c $((50 << 20)) /dev/urandom >"$dir/BIG/large/h2.bin"
  head -c $((100 << 20)) /dev/urandom >"$dir/BIG/large/g100.bin"
  head -c $((200 << 20)) /dev/urandom >"$dir/BIG/large/g200.bin"
  sync
  touch "$dir/.done"
}

copy_tools() {
  local -a tools=(tarvex cp rsync)
  command -v rclone >/dev/null && tools+=(rclone)
  echo "${tools[@]}"
}

# Copies the tree $2 into the new folder $3 with tool $1.
copy_with() {
  case $1 in
  tarvex) mkdir "$3" && "$tarvex" "$2" "$3" -auto ;;
  cp) cp -a "$2" "$3" ;;
  rsync) rsync -a "$2/" "$3/" ;;
  rclone) rclone sync --links "$2" "$3" ;;
  esac
}

# Seconds of one copy with its final sync; the destination is removed (and
# the removal written out) beforehand, and with cold_copy=1 the caches
# dropped, so that the source comes from the disk.
cold_copy=0
timed_copy() {
  local start end
  rm -rf "$3" && sync
  [ "$cold_copy" = 1 ] && drop
  start=$(now)
  if ! copy_with "$1" "$2" "$3" >/dev/null 2>&1; then
    echo "benchmark: $1 failed copying $2" >&2
    exit 1
  fi
  sync
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

# What differs between two trees by kind, size, time (folders' included) and
# link text: rsync's itemized dry run, one line per item.
tree_differences() { rsync -rlt --delete -n -i "$1/" "$2/" | wc -l; }

# Two processes that keep one core each busy, for as long as the case lasts;
# they also end by themselves when the benchmark does.
burners=()
start_burners() {
  local k bench=$$
  for k in 1 2; do
    (while kill -0 "$bench" 2>/dev/null; do for ((i = 0; i < 200000; i++)); do :; done; done) &
    burners+=($!)
  done
}
stop_burners() {
  local p
  for p in "${burners[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${burners[@]}"; do wait "$p" 2>/dev/null || true; done
  burners=()
}

# Times a full copy of $2 with every tool, COPY_REPS interleaved rounds;
# the case is named $1. Sets cpy[$1.TOOL] to the median time and
# cpy[$1.TOOL.ratio] to the median of tarvex's ratios to TOOL.
copy_case() {
  local name=$1 src=$2 rep k t tool
  local -a tools
  read -r -a tools <<<"$(copy_tools)"
  local -A times=() ratios=()
  local -A round
  # Checked once, untimed: every tool's copy must be the same as its source.
  for tool in "${tools[@]}"; do
    copy_with "$tool" "$src" "$work/copy.$tool" >/dev/null 2>&1
    if [ "$tool" = tarvex ] || [ "$tool" = cp ]; then
      t=$(tree_differences "$src" "$work/copy.$tool")
      [ "$t" = 0 ] || echo "benchmark: the $tool copy of $src differs in $t items" >&2
    fi
    rm -rf "$work/copy.$tool"
  done
  for ((rep = 0; rep < COPY_REPS; rep++)); do
    round=()
    for ((k = 0; k < ${#tools[@]}; k++)); do
      tool=${tools[$(((rep + k) % ${#tools[@]}))]}
      round[$tool]=$(timed_copy "$tool" "$src" "$work/copy.$tool")
      times[$tool]+="${round[$tool]} "
    done
    for tool in "${tools[@]}"; do
      [ "$tool" = tarvex ] || ratios[$tool]+="$(ratio "${round[tarvex]}" "${round[$tool]}") "
    done
    echo "  $name rep $((rep + 1)):$(for tool in "${tools[@]}"; do printf ' %s %s s' "$tool" "${round[$tool]}"; done)" >&2
  done
  rm -rf "$work"/copy.*
  for tool in "${tools[@]}"; do
    # shellcheck disable=SC2086  # the times are numbers
    cpy[$name.$tool]=$(median ${times[$tool]})
    # shellcheck disable=SC2086
    [ "$tool" = tarvex ] || cpy[$name.$tool.ratio]=$(median ${ratios[$tool]})
  done
  cpy[$name.load]=$(cut -d ' ' -f 1 /proc/loadavg)
}

# The small change set applied to fresh copies of TO by tarvex -auto and
# rsync -a --delete, interleaved, paired; then what rsync still finds
# between FROM and tarvex's TO, folder times included.
change_case() {
  local d=$work/${sizes[0]} rep t1 t2
  local -a tv=() rs=() rt=()
  for ((rep = 0; rep < COPY_REPS; rep++)); do
    rm -rf "$d/T1" "$d/T2" && cp -a "$d/B" "$d/T1" && cp -a "$d/B" "$d/T2" && sync
    if ((rep % 2)); then
      t2=$(elapsed rsync -a --delete "$d/C/" "$d/T2/")
      t1=$(elapsed "$tarvex" "$d/C" "$d/T1" -auto)
    else
      t1=$(elapsed "$tarvex" "$d/C" "$d/T1" -auto)
      t2=$(elapsed rsync -a --delete "$d/C/" "$d/T2/")
    fi
    tv+=("$t1") rs+=("$t2") rt+=("$(ratio "$t1" "$t2")")
    echo "  change set rep $((rep + 1)): tarvex $t1 s, rsync -a --delete $t2 s" >&2
  done
  cpy[change.tarvex]=$(median "${tv[@]}")
  cpy[change.rsync]=$(median "${rs[@]}")
  cpy[change.ratio]=$(median "${rt[@]}")
  cpy[change.left]=$(tree_differences "$d/C" "$d/T1")
  rm -rf "$d/T1" "$d/T2"
}

copy_cases() {
  make_big_tree
  echo "Timing full copies and the change set" >&2
  copy_case tiny "$work/${sizes[0]}/A"
  copy_case big "$work/big/BIG"
  start_burners
  copy_case busy "$work/big/BIG"
  stop_burners
  if [ "$can_drop" = 1 ]; then
    cold_copy=1
    copy_case cold "$work/${sizes[0]}/A"
    cold_copy=0
  fi
  change_case
}

# The report's section of these cases.
copy_report() {
  local -a tools
  read -r -a tools <<<"$(copy_tools)"
  local name tool label line
  echo
  echo "## First copy into an empty TO, and the change set, against peers"
  echo
  echo "Every copy ends with \`sync\`, inside its time; $COPY_REPS rounds, the tools' order turning from round to round;"
  echo "the ratio is the median of each round's tarvex / peer (medians of paired ratios). Load average at the end of each case."
  echo "The big-file tree is the ${sizes[0]}-file tree plus 100 files of 1 MiB, two of 50 MiB, one of 100 MiB and one of 200 MiB ($(du -sh "$work/big/BIG" | cut -f1))."
  echo
  line="| tree | load |"
  for tool in "${tools[@]}"; do line+=" $tool |"; done
  for tool in "${tools[@]}"; do [ "$tool" = tarvex ] || line+=" tarvex / $tool |"; done
  echo "$line"
  echo "|---|---|$(for tool in "${tools[@]}"; do printf -- '---|'; done)$(for tool in "${tools[@]:1}"; do printf -- '---|'; done)"
  for name in tiny big busy cold; do
    [ -n "${cpy[$name.tarvex]:-}" ] || continue
    case $name in
    cold) label="${sizes[0]} files, caches dropped before each copy" ;;
    tiny) label="${sizes[0]} files" ;;
    big) label="big-file tree" ;;
    busy) label="big-file tree, two CPU-bound processes beside" ;;
    esac
    line="| $label | ${cpy[$name.load]} |"
    for tool in "${tools[@]}"; do line+=" ${cpy[$name.$tool]} s |"; done
    for tool in "${tools[@]}"; do [ "$tool" = tarvex ] || line+=" ${cpy[$name.$tool.ratio]} |"; done
    echo "$line"
  done
  echo
  echo "| small change set, ${sizes[0]} files | tarvex -auto | rsync -a --delete | tarvex / rsync (paired) | items rsync -rlt -n -i still lists after tarvex |"
  echo "|---|---|---|---|---|"
  echo "| applied to a fresh copy of TO | ${cpy[change.tarvex]} s | ${cpy[change.rsync]} s | ${cpy[change.ratio]} | ${cpy[change.left]} |"
}
[ "$COPY" = 1 ] && copy_cases

# --- The report ---------------------------------------------------------------
r() { ratio "$1" "$2"; }
{
  echo "# Performance"
  echo
  echo "Written by \`./bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); run it again to measure your own machine."
  echo
  echo "$(machine_line). Release build of commit $commit; load average $(cut -d ' ' -f 1-3 /proc/loadavg) when it ended."
  echo "Trees made by \`gentree\` (about 19 files per folder, 1 to 8 levels, 3% non-ASCII names, 1% symlinks);"
  echo "the change set is \`gentree mutate\` (about 150 changed, added and deleted items). $REPS runs of each command, interleaved; medians."
  if [ "$can_drop" = 1 ]; then
    echo "Cold runs drop the page, folder-entry and inode caches before every run (at $COLD_SIZES files)."
  else
    echo "Cold runs were not made: the caches could not be dropped on this machine."
  fi
  echo
  echo "Commands: \`tarvex FROM TO -report\`; \`rsync -rlt --delete -n -i FROM/ TO/\`;"
  echo "\`floor FROM TO\` and \`floor --threads $THREADS FROM TO\` (bench/floor.cpp: each folder listed once, one status read per item, nothing else);"
  echo "\`tarvex FROM TO -auto\` against \`rsync -rlt --delete FROM/ TO/\` on a fresh copy of TO; \`tarvex FROM EMPTY -auto\` against \`cp -a\`."
  echo
  echo "![time against tree size](performance.svg)"
  echo
  echo "## Comparison"
  echo
  echo "| files | cache | trees | tarvex | rsync -n | floor, 1 thread | floor, $THREADS threads | tarvex / rsync | tarvex / floor $THREADS threads |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for size in "${sizes[@]}"; do
    for mode in warm cold; do
      [ -n "${med[$size.$mode.tarvex_same]:-}" ] || continue
      for set in same change; do
        label=identical
        [ $set = change ] && label="small change set"
        tv=${med[$size.$mode.tarvex_$set]} rs=${med[$size.$mode.rsync_$set]}
        f1=${med[$size.$mode.floor1_$set]} fn=${med[$size.$mode.floorN_$set]}
        echo "| $size | $mode | $label | $tv s | $rs s | $f1 s | $fn s | $(r "$tv" "$rs") | $(r "$tv" "$fn") |"
      done
    done
  done
  echo
  echo "## Peak memory (comparison with the small change set)"
  echo
  echo "| files | tarvex | rsync -n | floor |"
  echo "|---|---|---|---|"
  for size in "${sizes[@]}"; do
    echo "| $size | ${med[$size.mem.tarvex]} MB | ${med[$size.mem.rsync]} MB | ${med[$size.mem.floor1]} MB |"
  done
  echo
  echo "## Applying the small change set"
  echo
  echo "| files | tarvex -auto | rsync -rlt --delete | tarvex / rsync |"
  echo "|---|---|---|---|"
  for size in $APPLY_SIZES; do
    echo "| $size | ${med[$size.apply.tarvex]} s | ${med[$size.apply.rsync]} s | $(r "${med[$size.apply.tarvex]}" "${med[$size.apply.rsync]}") |"
  done
  s0=${sizes[0]}
  echo
  echo "## Options and names ($s0 files, warm)"
  echo
  echo "| run | time | against the plain run |"
  echo "|---|---|---|"
  echo "| \`-report\`, small change set | ${med[$s0.opts.tarvex_change]} s | 1.000 |"
  echo "| \`-report -skipcruft\`, small change set | ${med[$s0.opts.tarvex_cruft]} s | $(r "${med[$s0.opts.tarvex_cruft]}" "${med[$s0.opts.tarvex_change]}") |"
  echo "| \`-report\`, identical trees, 3% non-ASCII names | ${med[$s0.opts.tarvex_same]} s | 1.000 |"
  echo "| \`-report\`, identical trees, 10% non-ASCII names | ${med[$s0.opts.tarvex_nonascii]} s | $(r "${med[$s0.opts.tarvex_nonascii]}" "${med[$s0.opts.tarvex_same]}") |"
  if [ -n "${med[$s0.copy.tarvex]:-}" ]; then
    echo
    echo "## Full copy into an empty TO ($s0 files)"
    echo
    echo "| tarvex -auto | cp -a | tarvex / cp |"
    echo "|---|---|---|"
    echo "| ${med[$s0.copy.tarvex]} s | ${med[$s0.copy.cp]} s | $(r "${med[$s0.copy.tarvex]}" "${med[$s0.copy.cp]}") |"
  fi
  if [ -n "$DIFF_SIZES" ]; then
    echo
    echo "## Many differences (every file differs in time only; warm \`-report\`)"
    echo
    echo "| files | folders | every file differs | equal dates | time ratio | peak memory, differing | peak memory, equal |"
    echo "|---|---|---|---|---|---|---|"
    for size in $DIFF_SIZES; do
      tr=${med[$size.diffs.tarvex_redated]} te=${med[$size.diffs.tarvex_dated]}
      echo "| $size | $((size / 200)) | $tr s | $te s | $(r "$tr" "$te") | ${med[$size.mem.redated]} MB | ${med[$size.mem.dated]} MB |"
    done
  fi
  [ "$COPY" = 1 ] && copy_report
  echo
  echo "Time per item, warm comparison with the change set:"
  for size in "${sizes[@]}"; do
    echo "- $size files: $(awk -v t="${med[$size.warm.tarvex_change]}" -v n="$size" 'BEGIN { printf "%.2f", t / n * 1e6 }') µs per file"
  done
} >"$doc"
# The plot, from the report's own figures (bench/plot.sh draws it again from
# an existing report without a run).
"$root/bench/plot.sh" "$doc" "$svg"
echo "Wrote $doc and $svg" >&2
cat "$doc"
