#!/usr/bin/env bash
# Builds tarvex (Release, into build/) and runs it with the given arguments:
#   ./run.sh FROM TO [options]    a run of build/bin/tarvex
#   ./run.sh --demo               a report run on two small sample trees
#   ./run.sh --gui                the launcher window, tarvex-gui
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/packages.sh"

ensure_packages "${BUILD_PACKAGES[@]}"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" >&2

export PATH="$here/build/bin:$PATH"
if [ "${1:-}" = "--demo" ]; then
  exec "$here/scripts/demo.sh" "$here/build/bin/tarvex"
fi
if [ "${1:-}" = "--gui" ]; then
  exec "$here/build/bin/tarvex-gui"
fi
exec "$here/build/bin/tarvex" "$@"
