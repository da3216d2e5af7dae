# Shared by the scripts that fill the Windows sysroot. Expects $here, the
# checkout's top folder.

SYSROOT=${TARVEX_WINDOWS_SYSROOT:-$here/build-windows-sysroot}
TOOLCHAIN=$here/cmake/mingw-w64-posix.cmake

# What a part of the sysroot was built from: the versions of the Debian
# packages named, and of the compiler, and its build steps (the calling
# script).
stamp_key() {
  local pkg
  for pkg in "$@" g++-mingw-w64-x86-64-posix; do
    printf '%s=%s\n' "$pkg" "$(dpkg-query -W -f='${Version}' "$pkg")"
  done
  sha256sum "$0" | cut -d' ' -f1
}

stamp_matches() {
  [ -f "$SYSROOT/stamps/$1" ] && [ "$(cat "$SYSROOT/stamps/$1")" = "$2" ]
}

write_stamp() {
  mkdir -p "$SYSROOT/stamps"
  printf '%s\n' "$2" >"$SYSROOT/stamps/$1"
}
