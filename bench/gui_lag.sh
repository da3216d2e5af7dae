#!/usr/bin/env bash
# How far the launcher's window falls behind a fast child, how soon the
# Finished box follows the child's last line, and the launcher's peak memory.
# Three runs, each in a fresh launcher on a private Xvfb server:
#   lines   a child printing 100,000 lines in 3.5 s (fastchild.tcl)
#   dialog  the same, with the quit question open from 1 s to 3 s of the run
#   report  a report of a tree of FILES files (58,000 unless set) in FOLDERS
#           folders against an identical copy, comparison lines shown; the
#           real tarvex behind stamp.tcl
#   changed the same tree against a copy whose every file has another time:
#           a report that lists every file
#   bench/gui_lag.sh            (FILES, FOLDERS, LINES, SECONDS_FOR_LINES and
#                                WORK from the environment; RUNS="lines dialog
#                                report changed" unless set)
# Every line carries the time it was printed (see gui_lag.tcl).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" xvfb
bench_build tarvex tarvex-gui gentree
bench_workdir tarvex-guilag
files=${FILES:-58000}
folders=${FOLDERS:-3000}
lines=${LINES:-100000}
seconds=${SECONDS_FOR_LINES:-3.5}
runs=${RUNS:-lines dialog report changed}
inst="$work/install"
rm -rf "$inst" "$work/logs" && mkdir -p "$inst" "$work/logs" "$work/A" "$work/B"
for f in tarvex-gui tarvex_configs icons docs; do ln -s "$BUILD/bin/$f" "$inst/$f"; done

# A private X server with a cookie for every display number: family
# "wild", no address, no number. The window is driven through Tk's `send`,
# which the launcher keeps on only with its test-only switch.
export XAUTHORITY="$work/xauth"
cookie=$(mcookie)
{ printf '\xff\xff\x00\x00\x00\x00\x00\x12MIT-MAGIC-COOKIE-1\x00\x10'
  printf "$(sed 's/../\\x&/g' <<<"$cookie")"; } > "$XAUTHORITY"
rm -f "$work/displayfd" && mkfifo "$work/displayfd"
Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x1024x24 \
  3>"$work/displayfd" 2>/dev/null &
xvfb=$!
gui=
trap 'kill $gui $xvfb 2>/dev/null; wait 2>/dev/null; [ -n "${WORK:-}" ] || rm -rf "$work"' EXIT
read -r num <"$work/displayfd"
export DISPLAY=":$num"

# One run: the stand-in child ($1, a script body), the driver's arguments.
measure() {
  local title=$1 body=$2; shift 2
  printf '#!/bin/sh\n%s\n' "$body" > "$inst/tarvex"
  chmod +x "$inst/tarvex"
  rm -f "$work"/logs/*
  TARVEX_GUI_TEST_SEND=1 "$inst/tarvex-gui" >/dev/null 2>&1 &
  gui=$!
  until wish8.6 <<<'wm withdraw .; exit [expr {"tarvex-gui" ni [winfo interps]}]' 2>/dev/null; do
    kill -0 "$gui" 2>/dev/null || { echo "tarvex-gui ended before its window came up" >&2; exit 1; }
    sleep 0.1
  done
  echo "== $title"
  wish8.6 "$root/bench/gui_lag.tcl" "$@"
  echo "launcher's peak memory: $(awk '/VmHWM/ { print $2, $3 }' "/proc/$gui/status")"
  kill "$gui"
  wait "$gui" 2>/dev/null || true
  gui=
}

fast="exec tclsh \"$root/bench/fastchild.tcl\" $lines $seconds"
for run in $runs; do
  case $run in
    lines)
      measure "a child printing $lines lines in $seconds s" "$fast" "$work/A" "$work/B" "$work/logs" ;;
    dialog)
      measure "the same, the quit question open from 1 s to 3 s" "$fast" \
        "$work/A" "$work/B" "$work/logs" dialog ;;
    report|changed)
      if [ ! -d "$work/FROM" ]; then
        "$BUILD/bin/gentree" make "$work/FROM" --files "$files" --folders "$folders" >/dev/null
        cp -a "$work/FROM" "$work/TO"
        # Every file with the time of the copy: each one a difference.
        cp -r --no-preserve=timestamps "$work/FROM" "$work/CHANGED"
      fi
      to=$work/TO what="an identical copy"
      [ "$run" = changed ] && to=$work/CHANGED what="a copy whose every file differs"
      measure "report of $files files in $folders folders against $what, comparison lines shown" \
        "\"$BUILD/bin/tarvex\" \"\$@\" 2>&1 | tclsh \"$root/bench/stamp.tcl\"" \
        "$work/FROM" "$to" "$work/logs" ;;
  esac
done
