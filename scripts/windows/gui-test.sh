#!/usr/bin/env bash
# Builds the launcher for Windows and runs its smoke test under Wine. Not
# part of ./test.sh: on a fresh machine it first builds Tcl/Tk for Windows
# (scripts/windows/tcltk.sh, some 30 minutes; reused once built).
#
# The build goes to build-windows-gui/ (Release), the programs to
# build-windows-gui/bin/: tarvex-gui.exe, tarvex.exe, the settings, and
# beside them Tcl/Tk's DLLs and their script libraries (lib\tcl8.6,
# lib\tk8.6, lib\dde1.4). That folder is the launcher's install folder.
#
# The smoke test (tests/windows/gui_smoke.tcl, run by Windows' own tclsh)
# opens the window on a private Xvfb display, starts a report run of two
# small folders through GO and checks that its lines arrive in the window,
# that its log holds what tarvex.exe prints when run directly, and that the
# shell showed the log. Exits non-zero on any failure.
#
# Usage: scripts/windows/gui-test.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/packages.sh"
. "$here/scripts/windows/common.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${TCLTK_PACKAGES[@]}"
"$here/scripts/windows/sysroot.sh"
"$here/scripts/windows/tcltk.sh"
cmake -S "$here" -B "$here/build-windows-gui" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=ON \
  -DTARVEX_WINDOWS_GUI=ON >/dev/null
cmake --build "$here/build-windows-gui" --target tarvex-gui

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Wine's drive Z: is the Linux root.
xvfb-run -a "$here/scripts/windows/wine-session.sh" --display \
  "$here/scripts/windows/wine-run.sh" "$SYSROOT/bin/tclsh86.exe" \
  "Z:$here/tests/windows/gui_smoke.tcl" "Z:$here/build-windows-gui/bin" "Z:$work"
