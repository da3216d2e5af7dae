#!/usr/bin/env bash
# How far the launcher's window falls behind a run of tarvex with comparison
# lines shown, on a tree of FILES files (58,000 unless set), and how soon the
# Finished box follows the child's last line. Runs on a private Xvfb server.
#   bench/gui_lag.sh            (FILES, FOLDERS and WORK from the environment)
# The launcher starts a stand-in `tarvex` that runs the real one and stamps
# each output line with the time it was printed (see gui_lag.tcl).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/common.sh"
ensure_packages "${BUILD_PACKAGES[@]}" xvfb
bench_build tarvex tarvex-gui gentree
bench_workdir tarvex-guilag
files=${FILES:-58000}
folders=${FOLDERS:-3000}
if [ ! -d "$work/FROM" ]; then
  "$BUILD/bin/gentree" make "$work/FROM" --files "$files" --folders "$folders" >/dev/null
  cp -a "$work/FROM" "$work/TO"
fi
inst="$work/install"
rm -rf "$inst" "$work/logs" && mkdir -p "$inst" "$work/logs"
for f in tarvex-gui tarvex_configs icons docs; do ln -s "$BUILD/bin/$f" "$inst/$f"; done
cat > "$inst/tarvex" <<EOS
#!/bin/sh
"$BUILD/bin/tarvex" "\$@" 2>&1 | tclsh "$root/bench/stamp.tcl"
EOS
chmod +x "$inst/tarvex"

# A private X server with a cookie for every display number (Tk's send needs
# one): family "wild", no address, no number.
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
"$inst/tarvex-gui" >/dev/null 2>&1 &
gui=$!
until wish8.6 <<<'wm withdraw .; exit [expr {"tarvex-gui" ni [winfo interps]}]' 2>/dev/null; do
  kill -0 "$gui" 2>/dev/null || { echo "tarvex-gui ended before its window came up" >&2; exit 1; }
  sleep 0.1
done
echo "tree: $files files in $folders folders; report run, comparison lines shown"
wish8.6 "$root/bench/gui_lag.tcl" "$work/FROM" "$work/TO" "$work/logs"
