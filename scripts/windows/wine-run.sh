#!/usr/bin/env bash
# Runs one Windows program under Wine with its arguments passed on exactly as
# given, and exits with the program's exit status (its low 8 bits, as Linux
# keeps them). This is the cross-compiling emulator of the Windows build:
# CTest runs every test program through it.
#
# Inside a session of wine-session.sh it uses that session's prefix and
# server; outside one it opens a session for this run alone, which costs
# some 15 seconds more.
#
# Usage: scripts/windows/wine-run.sh PROGRAM.exe [ARG...]
if [ -z "${TARVEX_WINE_SESSION:-}" ]; then
  exec "$(dirname "$0")/wine-session.sh" "$0" "$@"
fi
exec wine "$@"
