#!/usr/bin/env bash
# Builds a Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-test/ and runs every test through CTest; then builds the Debian
# package and tests it installed (scripts/package_test.sh; set
# TARVEX_SKIP_PACKAGE_TEST=1 to leave that out); then cross-builds for
# Windows into build-windows/ and runs those tests under Wine
# (scripts/windows/test.sh). Exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/scripts/packages.sh"

ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cmake -S "$here" -B "$here/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTARVEX_WERROR=ON -DTARVEX_SANITIZE=ON -DTARVEX_TESTS=ON -DTARVEX_BENCH=ON >/dev/null
cmake --build "$here/build-test"
(cd "$here/build-test" && ctest --output-on-failure -j "$(nproc)")
if [ "${TARVEX_SKIP_PACKAGE_TEST:-}" != 1 ]; then
  "$here/scripts/package_test.sh"
fi

# The Windows build, cross-compiled, its tests run under Wine.
"$here/scripts/windows/test.sh"
