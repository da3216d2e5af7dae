#!/usr/bin/env bash
# Fills the Windows sysroot with the target libraries that Debian does not
# build for Windows and the Windows build needs: GoogleTest and GoogleMock,
# cross-built from Debian's sources in /usr/src/googletest, and the toml++
# headers (used header-only there; never the host's /usr/include itself).
# A part is built again only when its stamp no longer matches: the versions
# of its Debian packages and of the mingw-w64 compiler, this script, and for
# GoogleTest the toolchain file. Tcl/Tk for the launcher is a separate, longer step:
# scripts/windows/tcltk.sh.
#
# Usage: scripts/windows/sysroot.sh
# The sysroot is build-windows-sysroot/ in this checkout, or the folder named
# by TARVEX_WINDOWS_SYSROOT (which the toolchain file reads too).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/windows/common.sh"

# GoogleTest is built with the toolchain file, so that goes into its stamp.
gtest_key=$( (stamp_key googletest; sha256sum "$TOOLCHAIN" | cut -d' ' -f1) )
if ! stamp_matches googletest "$gtest_key"; then
  echo "Building GoogleTest for Windows into $SYSROOT" >&2
  build=$(mktemp -d)
  trap 'rm -rf "$build"' EXIT
  # gtest_disable_pthreads: GoogleTest then uses Windows' own locks, as the
  # tests that include its headers expect on mingw-w64; with pthreads its
  # classes would differ in layout between the library and the tests.
  cmake -S /usr/src/googletest -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$SYSROOT" -DBUILD_SHARED_LIBS=OFF \
    -Dgtest_disable_pthreads=ON >"$build/configure.log" ||
    { cat "$build/configure.log" >&2; exit 1; }
  cmake --build "$build" -j "$(nproc)" >"$build/build.log" ||
    { cat "$build/build.log" >&2; exit 1; }
  cmake --install "$build" >/dev/null
  write_stamp googletest "$gtest_key"
fi

toml_key=$(stamp_key libtomlplusplus-dev)
if ! stamp_matches tomlplusplus "$toml_key"; then
  rm -rf "$SYSROOT/include/toml++"
  mkdir -p "$SYSROOT/include" "$SYSROOT/lib/cmake/tomlplusplus"
  cp -R /usr/include/toml++ "$SYSROOT/include/"
  # Debian's own package file points at the host's headers and shared
  # library; the Windows build uses the headers alone.
  cat >"$SYSROOT/lib/cmake/tomlplusplus/tomlplusplusConfig.cmake" <<'EOF'
# toml++ for the Windows build, header-only, from scripts/windows/sysroot.sh.
if(NOT TARGET tomlplusplus::tomlplusplus)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  get_filename_component(_toml_include "${CMAKE_CURRENT_LIST_DIR}/../../../include" ABSOLUTE)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_toml_include}"
    INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
  unset(_toml_include)
endif()
EOF
  write_stamp tomlplusplus "$toml_key"
fi
