#!/usr/bin/env bash
# The Windows stage of ./test.sh, which can also run alone: cross-builds a
# Debug tree with mingw-w64 into build-windows/ (programs in build-windows/bin/)
# and runs its tests under Wine through CTest, in one Wine session made for
# this run. Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/packages.sh"

# The host's build packages too: the Unicode tables are generated at build
# time from the host's ICU.
ensure_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
"$here/scripts/windows/sysroot.sh"
cmake -S "$here" -B "$here/build-windows" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-posix.cmake" \
  -DCMAKE_BUILD_TYPE=Debug -DTARVEX_WERROR=ON -DTARVEX_TESTS=ON >/dev/null
cmake --build "$here/build-windows"
cd "$here/build-windows"
"$here/scripts/windows/wine-session.sh" ctest --output-on-failure -j "$(nproc)"
