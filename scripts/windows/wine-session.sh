#!/usr/bin/env bash
# Runs COMMAND inside a Wine session of its own: a fresh Wine prefix in a
# temporary folder, set up once, and a persistent wineserver, so that each
# Windows program that the command starts through wine-run.sh starts in about
# half a second. No display is used. When the command ends the server is
# stopped and the prefix removed. Exits with the command's status.
#
# Usage: scripts/windows/wine-session.sh [--display] COMMAND [ARG...]
#   e.g. (cd build-windows && ../scripts/windows/wine-session.sh ctest -j2)
# With --display the programs may open windows on $DISPLAY (a private Xvfb
# server, as xvfb-run gives); without it they have no display at all.
set -euo pipefail
keep_display=no
if [ "${1:-}" = --display ]; then
  keep_display=yes
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--display] COMMAND [ARG...]" >&2
  exit 2
fi

session=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-wine.XXXXXXXX")
export TARVEX_WINE_SESSION="$session"
export WINEPREFIX="$session/prefix"
export WINEDEBUG=-all
# No Mono or Gecko installer, no menu entries on the host's desktop.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# Wine turns the arguments and environment it is given into UTF-16 by the
# locale's character set: in the plain C locale, text beyond ASCII is lost.
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY
[ "$keep_display" = yes ] || unset DISPLAY

stop() {
  # -k ends the server and every program of this prefix; -w waits until the
  # server is gone, so that the prefix is no longer in use when it is removed.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$session"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$WINEPREFIX"
# The server first, so that it is the persistent one that wineboot then uses.
wineserver -p
# Wine 8 presents itself as Windows 7 unless told otherwise; the programs are
# built for Windows 10. Both steps are bounded, so that a Wine that hangs
# fails the run instead of holding it.
if ! { timeout 300 wineboot --init && timeout 60 wine winecfg -v win10; } \
  >"$session/wineboot.log" 2>&1; then
  echo "wine-session.sh: the Wine prefix could not be made:" >&2
  cat "$session/wineboot.log" >&2
  exit 1
fi

status=0
"$@" || status=$?
exit "$status"
