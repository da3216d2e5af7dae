#!/usr/bin/env bash
# Cross-builds Tcl and Tk 8.6 for Windows from Debian's source packages into
# the Windows sysroot, for the launcher (tarvex-gui.exe): tcl86.dll, tk86.dll,
# their import and stub libraries, headers and script libraries (lib/tcl8.6,
# lib/tk8.6), and tclsh86.exe / wish86.exe. Then checks them under Wine: Tcl
# runs a script, and Tk opens a window on a private Xvfb display.
#
# Not part of ./test.sh: it takes some 30 minutes on two cores. Run it once as
# root (it adds deb-src lines to apt's sources when there are none); it does
# nothing while its stamp matches (the source package versions, the compiler
# and this script).
#
# Usage: scripts/windows/tcltk.sh
# The sysroot is build-windows-sysroot/ in this checkout, or the folder named
# by TARVEX_WINDOWS_SYSROOT.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/packages.sh"
. "$here/scripts/windows/common.sh"

ensure_packages "${WINDOWS_PACKAGES[@]}" "${TCLTK_PACKAGES[@]}"

# apt-get source needs deb-src lines; Debian 12 installs only deb lines. Ours
# mirror the deb lines of Debian's own source list.
ensure_source_lines() {
  if apt-get source --print-uris tcl8.6 >/dev/null 2>&1; then return 0; fi
  local list=/etc/apt/sources.list.d/debian.sources
  local ours=/etc/apt/sources.list.d/tarvex-deb-src.sources
  if [ "$(id -u)" -ne 0 ]; then
    echo "apt has no deb-src lines: as root, add them (see $0), then run this again." >&2
    exit 1
  fi
  if [ -f "$list" ]; then
    sed 's/^Types:.*/Types: deb-src/' "$list" >"$ours"
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"${ours%.sources}.list"
  else
    echo "No Debian source list found to derive deb-src lines from." >&2
    exit 1
  fi
  echo "Added deb-src lines: $ours" >&2
  apt-get update -qq
}

version_of() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | head -n1; }

ensure_source_lines
key=$( (stamp_key; echo "tcl8.6=$(version_of tcl8.6)"; echo "tk8.6=$(version_of tk8.6)") )
if stamp_matches tcltk "$key"; then
  echo "Tcl/Tk for Windows is up to date in $SYSROOT" >&2
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
echo "Fetching the sources of tcl8.6 and tk8.6 into $work" >&2
apt-get source --download-only tcl8.6 tk8.6 >/dev/null
for dsc in tcl8.6_*.dsc tk8.6_*.dsc; do dpkg-source --no-check -x "$dsc" >/dev/null; done
tcl_src=$(echo "$work"/tcl8.6-*/)
tk_src=$(echo "$work"/tk8.6-*/)

# Tcl's own Windows build (win/), with the sysroot as its prefix. The DLLs
# carry libgcc inside, so that nothing but Windows' own DLLs is needed.
build_part() {  # NAME SOURCE-DIR CONFIGURE-ARGS...
  local name=$1 src=$2
  shift 2
  echo "Building $name for Windows (log: $src/win/build.log)" >&2
  (
    cd "$src/win"
    ./configure --host=x86_64-w64-mingw32 --prefix="$SYSROOT" --enable-64bit --enable-threads \
      CC=x86_64-w64-mingw32-gcc-posix RC=x86_64-w64-mingw32-windres \
      LDFLAGS="-static-libgcc" "$@"
    nice make -j "$(nproc)"
    make install
  ) >"$src/win/build.log" 2>&1 || {
    tail -n 40 "$src/win/build.log" >&2
    exit 1
  }
}
build_part Tcl "$tcl_src"
build_part Tk "$tk_src" --with-tcl="$tcl_src/win"

# The check: Tcl runs a script; Tk opens a window on a private display.
cat >"$work/check.tcl" <<'EOF'
puts "tcl [info patchlevel]"
if {[catch {package require Tk} version]} {
  puts "tk failed: $version"
  exit 1
}
wm title . "tarvex check"
label .l -text "Tk [info patchlevel] on Windows"
pack .l
update
puts "tk $version window [winfo exists .] mapped [winfo ismapped .]"
exit 0
EOF
echo "Checking Tcl/Tk under Wine" >&2
bin="$SYSROOT/bin"
out=$(xvfb-run -a "$here/scripts/windows/wine-session.sh" --display \
  "$here/scripts/windows/wine-run.sh" "$bin/$(cd "$bin" && ls tclsh86*.exe | head -n1)" \
  "$work/check.tcl" 2>&1) || {
  echo "$out" >&2
  echo "Tcl/Tk check failed" >&2
  exit 1
}
echo "$out" >&2
case "$out" in
  *"window 1 mapped 1"*) ;;
  *)
    echo "Tcl/Tk check failed: no window" >&2
    exit 1
    ;;
esac
write_stamp tcltk "$key"
echo "Tcl/Tk for Windows built into $SYSROOT" >&2
