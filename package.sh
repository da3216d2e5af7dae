#!/usr/bin/env bash
# Builds the Debian package of tarvex: a Release build for the prefix /usr
# into build-package/ (or $BUILD), then CPack. Prints the package's path.
#
#   ./package.sh
#   apt install ./build-package/tarvex_3.3_amd64.deb
#
# The same by hand:
#   cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release \
#     -DCMAKE_INSTALL_PREFIX=/usr -DTARVEX_SETTINGS_IN_SYSCONFDIR=ON
#   cmake --build build-package && (cd build-package && cpack -G DEB)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/packages.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
build=${BUILD:-$here/build-package}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -f "$build"/tarvex_*.deb
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DTARVEX_SETTINGS_IN_SYSCONFDIR=ON &&
  cmake --build "$build" && (cd "$build" && cpack -G DEB); } >"$log" 2>&1; then
  cat "$log" >&2
  echo "package.sh: the package could not be built" >&2
  exit 1
fi
ls "$build"/tarvex_*.deb
