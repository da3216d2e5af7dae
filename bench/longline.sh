#!/usr/bin/env bash
# Memory and time of a restore run whose additions log holds one very long
# line (a damaged or hostile log): the line is skipped as it is read, so the
# run's peak memory stays near that of a run with a short log, and its time
# grows with the log's size alone.
#
#   bench/longline.sh
#   LENGTHS="1 16 100" CEILING_MB=40 bench/longline.sh
#
# LENGTHS: the long line's lengths in MiB, each one byte more (default "1 16 100";
# a line of up to 1 MiB may still be a path). CEILING_MB:
# the largest peak memory allowed (default 40); the script fails when a run
# passes it, or when the run does not report the line with its "**Error"
# lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$root/bench/common.sh"

LENGTHS=${LENGTHS:-"1 16 100"}
CEILING_MB=${CEILING_MB:-40}

ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev time
bench_build tarvex tarvex_settings
tarvex=$BUILD/bin/tarvex
bench_workdir tarvex-longline

# TO with one run folder whose log lists (relative to TO) a file that exists, then the long
# line, then another that exists: both named files are rolled back.
make_case() {
  local mib=$1 to=$work/$1/TO run
  rm -rf "$work/$mib" && mkdir -p "$to"
  run=$to/__bkp__/date261216-time120000
  mkdir -p "$run"
  echo one >"$to/first.txt"
  echo two >"$to/last.txt"
  {
    printf 'first.txt\n'
    head -c "$((mib * 1048576 + 1))" /dev/zero | tr '\0' 'x'
    printf '\nlast.txt\n'
  } >"$run/__added__.txt"
}

printf '| line | log size | time | peak memory |\n|---|---|---|---|\n'
status=0
for mib in $LENGTHS; do
  make_case "$mib"
  to=$work/$mib/TO
  run=$to/__bkp__/date261216-time120000
  size=$(stat -c %s "$run/__added__.txt")
  start=$(now)
  /usr/bin/time -f '%M' -o "$work/.peak" "$tarvex" "$run" "$to" -restore -auto >"$work/out" 2>&1 || true
  end=$(now)
  peak=$(awk '{ printf "%.1f", $1 / 1024 }' "$work/.peak")
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  printf '| %s MiB | %s bytes | %s s | %s MB |\n' "$mib" "$size" "$secs" "$peak"
  if ! grep -q '^\*\*Error: restore cannot read added file name' "$work/out"; then
    echo "longline: the $mib MiB line was not reported" >&2
    status=1
  fi
  if [ -e "$to/first.txt" ] || [ -e "$to/last.txt" ]; then
    echo "longline: the files around the $mib MiB line were not rolled back" >&2
    status=1
  fi
  if awk -v p="$peak" -v c="$CEILING_MB" 'BEGIN { exit !(p > c) }'; then
    echo "longline: peak memory $peak MB passes the ceiling of $CEILING_MB MB" >&2
    status=1
  fi
done
exit "$status"
