# Shared by run.sh and test.sh: installs the Debian packages a step needs.
# Usage: ensure_packages PACKAGE...

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "These packages are missing. Install them as root, then run this again:" >&2
    echo "  apt-get update && $line" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 && $line >&2 || {
    echo "Package installation failed: $line" >&2
    exit 1
  }
}

# What building the programs needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libicu-dev libtomlplusplus-dev tcl8.6-dev tk8.6-dev)
# What the launcher uses when it is there: folders dropped from a file
# manager onto its entries (Tk's drag and drop package).
BUILD_PACKAGES+=(tkdnd)
# What the tests need besides.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev util-linux)
# The launcher's window tests: a private X server, X events, screenshots.
TEST_PACKAGES+=(xvfb xauth xdotool x11-apps netpbm)
# Checking the manual pages and the desktop entry.
TEST_PACKAGES+=(mandoc desktop-file-utils)
# A file system with reflinks, made in a file and loop-mounted, for the
# tests of copies that share blocks.
TEST_PACKAGES+=(btrfs-progs)
# What building the Debian package (package.sh) needs besides: dpkg-shlibdeps
# for its dependencies, file for CPack to find the programs.
PACKAGE_PACKAGES=(dpkg-dev file)
# What the test of the installed package needs: man to find its pages.
PACKAGE_TEST_PACKAGES=(man-db)
# What fuzzing (fuzz.sh) needs besides: clang with libFuzzer.
FUZZ_PACKAGES=(clang libclang-rt-dev)
# The Windows build (mingw-w64, the -posix compilers with std::thread) and its
# tests under Wine (64-bit only: no i386 architecture needed); googletest is
# the source that scripts/windows/sysroot.sh builds for Windows.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
# Tcl/Tk for Windows, built from Debian's sources (scripts/windows/tcltk.sh),
# and checked under Wine on a private X server.
TCLTK_PACKAGES=(dpkg-dev make xvfb xauth)
