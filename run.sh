#!/usr/bin/env bash
# Builds tarvex (Release, into build/) when needed and runs it with the given
# arguments:
#   ./run.sh FROM TO [options]    a run of build/bin/tarvex
#   ./run.sh --demo               a report run on two small sample trees
#   ./run.sh --gui                the launcher window, tarvex-gui
# When the build is up to date the program starts at once: the packages are
# checked, and the build configured and made, only when the build is missing
# or a source changed. The build is quiet; its output is shown when it fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/build

stamp=$build/.run.stamp

# True when build/ holds a build that no input of it has changed since: no
# file of the sources the build reads is newer than the stamp of the last
# build made here. (ninja cannot tell it without work of its own: the folder
# globs are checked again by every build.)
up_to_date() {
  [ -f "$stamp" ] && [ -x "$build/bin/tarvex" ] || return 1
  local newer
  newer=$(cd "$here" && find CMakeLists.txt cmake engine backup copier support gui arbocheck \
    icons docs man dist tarvex_configs -newer "$stamp" -print -quit 2>/dev/null) || return 1
  [ -z "$newer" ]
}

if ! up_to_date; then
  . "$here/scripts/packages.sh"
  ensure_packages "${BUILD_PACKAGES[@]}"
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  started=$(date '+%Y-%m-%d %H:%M:%S.%N') # what changes during the build is built next time
  if ! { [ -f "$build/build.ninja" ] ||
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release; } >"$log" 2>&1 ||
    ! cmake --build "$build" >>"$log" 2>&1; then
    cat "$log" >&2
    echo "run.sh: the build failed" >&2
    exit 1
  fi
  rm -f "$log"
  trap - EXIT
  touch -d "$started" "$stamp"
fi

export PATH="$build/bin:$PATH"
if [ "${1:-}" = "--demo" ]; then
  exec "$here/scripts/demo.sh" "$build/bin/tarvex"
fi
if [ "${1:-}" = "--gui" ]; then
  exec "$build/bin/tarvex-gui"
fi
exec "$build/bin/tarvex" "$@"
