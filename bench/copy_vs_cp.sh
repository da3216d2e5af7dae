#!/usr/bin/env bash
# Times the tree copier (copybench, which calls copier::copytree) against
# cp -a and rsync -a, copying one generated tree into fresh empty folders.
#
#   bench/copy_vs_cp.sh
#
# The full tree holds 2,000 files of 1 MiB in 20 folders, 20 files of 50 MiB,
# 20,000 small files (64 bytes to 8 KB) in 200 folders and 200 relative
# symlinks: about 3.1 GB. The disk must hold it and three copies; when it
# cannot, the tree is scaled down and the script says so.
#
# Each repetition runs the three tools in a rotated order. Before the timed
# runs, one untimed run of each tool warms the same caches for all three (the
# source stays in the page cache: dropping caches is not possible here).
# After every run, outside the timing, `sync` writes the copy out, so that no
# run pays for the write-back of the one before.
#
# Settings, all from the environment:
#   BUILD      build folder (default: build-bench at the project root); it is
#              configured as Release without sanitizers, with the benchmarks,
#              and must define the copybench target
#   COPYBENCH  a copybench program to use instead of building one
#   REPS       timed repetitions (default 7)
#   SCALE      percentage of the full tree (default 100)
#   WORK       folder for the trees (default: a fresh temporary folder,
#              removed at the end); a source tree there of the same scale is
#              reused when WORK is given
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=common.sh
. "$root/bench/common.sh"

REPS=${REPS:-7}
SCALE=${SCALE:-100}

ensure_packages "${BUILD_PACKAGES[@]}" rsync
if [ -n "${COPYBENCH:-}" ]; then
  copybench=$COPYBENCH
else
  ensure_packages libbenchmark-dev
  bench_build copybench
  copybench=$BUILD/bin/copybench
fi

bench_workdir tarvex-copybench
src=$work/SRC

# Sizes in KiB of the full tree: big files, huge files, small files and
# folders (a rough 4.2 KiB a small file, block rounding included).
full_kib=$((2000 * 1024 + 20 * 51200 + 20000 * 9 / 2 + 300 * 4))
avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
# The source and three copies, with a tenth to spare.
need_kib=$((full_kib * SCALE * 44 / 1000))
if [ "$avail_kib" -lt "$need_kib" ]; then
  fit=$((avail_kib * 1000 / (full_kib * 44)))
  if [ "$fit" -lt 2 ]; then
    echo "benchmark: only $((avail_kib / 1024)) MiB free in $work, too little even for 2% of the tree" >&2
    exit 1
  fi
  echo "Only $((avail_kib / 1024)) MiB free in $work, not the $((need_kib / 1024)) MiB that a" \
    "$SCALE% tree and three copies need: the tree is scaled down to $fit%." >&2
  SCALE=$fit
fi
scaled() { local n=$(($1 * SCALE / 100)); echo $((n > 0 ? n : 1)); }
n_big=$(scaled 2000)
n_huge=$(scaled 20)
n_small=$(scaled 20000)
n_links=$(scaled 200)

# Random content from the kernel for the large files; deterministic small
# files from one awk process, which is far quicker than a process per file.
make_tree() {
  local d k left per
  rm -rf "$src"
  mkdir -p "$src/big" "$src/huge" "$src/small"
  left=$n_big
  for ((d = 0; left > 0; d++)); do
    per=$((left < 100 ? left : 100))
    mkdir -p "$src/big/d$d"
    head -c $((per * 1048576)) /dev/urandom | split -b 1048576 -d -a 3 - "$src/big/d$d/f"
    left=$((left - per))
  done
  for ((k = 0; k < n_huge; k++)); do
    head -c $((50 * 1048576)) /dev/urandom >"$src/huge/h$k.bin"
  done
  awk -v root="$src/small" -v n="$n_small" -v links="$n_links" 'BEGIN {
    srand(1)
    for (k = 0; k < 8192; k++) base = base sprintf("%c", 32 + int(rand() * 95))
    for (k = 0; k < n; k++) {
      dir = sprintf("%s/d%03d", root, k % 200)
      if (k < 200) system("mkdir -p " dir)
      file = sprintf("%s/s%05d.txt", dir, k)
      printf "%s", substr(base, 1 + int(rand() * 100), 64 + int(rand() * 8000)) > file
      close(file)
    }
    for (k = 0; k < links && k < n; k++) {
      system(sprintf("ln -s ../d%03d/s%05d.txt %s/d%03d/link%03d", k % 200, k, root, (k + 1) % 200, k))
    }
  }'
}

stamp_file=$work/SRC.scale
if [ -d "$src" ] && [ "$(cat "$stamp_file" 2>/dev/null)" = "$SCALE" ]; then
  echo "Reusing the tree in $src" >&2
else
  echo "Making the $SCALE% tree in $src" >&2
  make_tree
  echo "$SCALE" >"$stamp_file"
fi

run_copybench() { "$copybench" "$src" "$1" >/dev/null; }
run_cp() { cp -a "$src/." "$1/"; }
run_rsync() { rsync -a "$src/" "$1/"; }
tools=(copybench cp rsync)

# Copies with tool $1 into the fresh folder $2 and prints the elapsed
# seconds; a failing copy ends the benchmark, since its time would mean
# nothing.
timed_copy() {
  local start end
  rm -rf "$2"
  mkdir "$2"
  sync
  start=$(now)
  if ! "run_$1" "$2"; then
    echo "benchmark: $1 failed" >&2
    exit 1
  fi
  end=$(now)
  sync
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

minimum() { printf '%s\n' "$@" | sort -g | head -1; }
# What a copy must reproduce: kind, mode, modification time to the
# nanosecond, size and link text of every item.
# Folder sizes are left out: they depend on the order of the entries' creation.
listing() {
  (cd "$1" && { find . -type d -printf '%y %m %T@ %p\n'
    find . ! -type d -printf '%y %m %T@ %s %l %p\n'; } | LC_ALL=C sort)
}

echo "Warming up: one untimed copy with each tool" >&2
find "$src" -type f -exec cat {} + >/dev/null
src_listing=$(listing "$src")
for tool in "${tools[@]}"; do
  timed_copy "$tool" "$work/$tool" >/dev/null
  if [ "$(listing "$work/$tool")" != "$src_listing" ]; then
    echo "benchmark: the copy made by $tool differs from the source" >&2
    exit 1
  fi
done
diff -r --no-dereference "$src" "$work/copybench" >/dev/null ||
  { echo "benchmark: the copybench copy has other content" >&2; exit 1; }

echo
machine_line
echo "Tree ($SCALE%): $n_big files of 1 MiB, $n_huge of 50 MiB, $n_small small files," \
  "$n_links symlinks, $(du -sh "$src" | cut -f1); $REPS repetitions"
declare -A elapsed
for ((rep = 0; rep < REPS; rep++)); do
  line="rep $((rep + 1)):"
  for ((k = 0; k < 3; k++)); do
    tool=${tools[$(((rep + k) % 3))]}
    t=$(timed_copy "$tool" "$work/$tool")
    elapsed[$tool]+="$t "
    line+=" $tool $t s,"
  done
  echo "${line%,}"
done
rm -rf "$work/copybench" "$work/cp" "$work/rsync"

read -ra t_cb <<<"${elapsed[copybench]}"
read -ra t_cp <<<"${elapsed[cp]}"
read -ra t_rs <<<"${elapsed[rsync]}"
m_cb=$(median "${t_cb[@]}")
m_cp=$(median "${t_cp[@]}")
m_rs=$(median "${t_rs[@]}")
n_cb=$(minimum "${t_cb[@]}")
n_cp=$(minimum "${t_cp[@]}")
n_rs=$(minimum "${t_rs[@]}")
# On a shared machine the write-back of other work lengthens some runs: the
# fastest run shows each tool's own cost best, the median the usual one.
echo
echo "               median    fastest"
echo "copybench:     $m_cb s   $n_cb s"
echo "cp -a:         $m_cp s   $n_cp s"
echo "rsync -a:      $m_rs s   $n_rs s"
echo "copybench / cp -a:    $(ratio "$m_cb" "$m_cp")     $(ratio "$n_cb" "$n_cp")"
echo "copybench / rsync -a: $(ratio "$m_cb" "$m_rs")     $(ratio "$n_cb" "$n_rs")"
