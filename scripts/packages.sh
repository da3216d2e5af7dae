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
# What fuzzing (fuzz.sh) needs besides: clang with libFuzzer.
FUZZ_PACKAGES=(clang libclang-rt-dev)
