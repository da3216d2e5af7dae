#!/usr/bin/env bash
# The test of the Debian package, run by test.sh: builds it (package.sh) and
# installs it with apt, as a user would, into a throwaway copy of this
# machine (an overlay of / in a mount namespace of its own, entered with
# chroot), where it checks the installed programs: their versions, the
# manual pages through man, the completion, the desktop entry, a mirror run
# from /usr/bin/tarvex with -verify, a run by an ordinary user, and the
# removal. Where no such copy can be made, it installs into the machine
# itself and purges the package again; without root it only lists the
# package.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/scripts/packages.sh"
ensure_packages "${PACKAGE_TEST_PACKAGES[@]}"

deb=$("$here/package.sh")
echo "Package: $deb" >&2
contents=$(dpkg-deb --contents "$deb")
for path in ./usr/bin/tarvex ./usr/lib/tarvex/tarvex ./usr/lib/tarvex/tarvex_configs \
  ./etc/tarvex/tarvex_configs ./usr/share/man/man1/tarvex.1.gz \
  ./usr/share/bash-completion/completions/tarvex ./usr/share/applications/tarvex-gui.desktop \
  ./usr/share/icons/hicolor/scalable/apps/tarvex.svg; do
  grep -q " $path\( \|$\)" <<<"$contents" || { echo "not in the package: $path" >&2; exit 1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
grep -q libicu <<<"$depends" || { echo "no computed dependencies: $depends" >&2; exit 1; }

# The checks, run where the package is installed.
checks() {
  set -euo pipefail
  fail() { echo "package test: $*" >&2; exit 1; }
  [ "$(tarvex --version)" = "tarvex 3.3" ] || fail "tarvex --version"
  [ "$(arbocheck --version)" = "arbocheck 3.3" ] || fail "arbocheck --version"
  [ "$(tarvex-gui --version)" = "tarvex-gui 3.3" ] || fail "tarvex-gui --version"
  [ "$(command -v tarvex)" = /usr/bin/tarvex ] || fail "tarvex is not /usr/bin/tarvex"
  for page in tarvex arbocheck tarvex-gui; do
    [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page"
  done
  page=$(man -P cat tarvex 2>/dev/null)
  grep -q 'EXIT STATUS' <<<"$page" || fail "man tarvex"
  words=$(bash -c '. /usr/share/bash-completion/completions/tarvex
    COMP_WORDS=(tarvex F T -re); COMP_CWORD=3; _tarvex; echo "${COMPREPLY[*]}"')
  [ "$words" = "-report -restore" ] || fail "completion gave: $words"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/tarvex-gui.desktop || fail "desktop entry"
  fi
  conffiles=$(dpkg-query -W -f='${Conffiles}\n' tarvex)
  grep -q /etc/tarvex/tarvex_configs <<<"$conffiles" || fail "the settings are no conffile"

  # A mirror run with a backup and the check, from /usr/bin/tarvex.
  work=$(mktemp -d)
  mkdir -p "$work/F/photos/2024" "$work/T/old"
  echo new >"$work/F/notes.txt"
  echo jpeg >"$work/F/photos/2024/plage à Nice.jpg"
  echo old >"$work/T/notes.txt"
  touch -d 2001-01-01 "$work/T/notes.txt"
  echo gone >"$work/T/old/draft.txt"
  /usr/bin/tarvex "$work/F" "$work/T" -auto -backup -verify >"$work/log" ||
    fail "the mirror run ended with status $?"
  if grep -q '^\(\.\.\.\.\)\?\*\*Error' "$work/log"; then cat "$work/log" >&2; fail "errors"; fi
  grep -q '^arbocheck: same;' "$work/log" || { cat "$work/log" >&2; fail "no check"; }
  diff -r --exclude=__bkp__ "$work/F" "$work/T" || fail "TO differs from FROM"
  # An ordinary user runs it too, with the shipped settings.
  chmod -R a+rX "$work"
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/tarvex "$work/F" "$work/T" \
    -report -skipcruft >"$work/user.log" || fail "an ordinary user's run"
  grep -q '^Differences => samefile: 0, uniqueto: 0, uniquefrom: 0, mixedmode: 0$' \
    "$work/user.log" || fail "an ordinary user's report"
  rm -rf "$work"

  apt-get purge -y -q tarvex >/dev/null 2>&1 || fail "purge"
  [ ! -e /usr/bin/tarvex ] && [ ! -e /usr/lib/tarvex ] && [ ! -e /etc/tarvex ] ||
    fail "the purge left files behind"
  echo "package test: installed with apt, checked and purged: passed" >&2
}

install_and_check() {
  export DEBIAN_FRONTEND=noninteractive
  local log
  log=$(mktemp)
  apt-get install -y -q --no-install-recommends "$1" >"$log" 2>&1 || {
    cat "$log" >&2
    echo "package test: apt install failed" >&2
    exit 1
  }
  rm -f "$log"
  checks
}

if [ "$(id -u)" -ne 0 ]; then
  echo "package test: installing the package needs root; only its contents were checked" >&2
  exit 0
fi

# A throwaway copy of the machine: an overlay of / in a private mount
# namespace, entered with chroot; what apt does there goes to a tmpfs.
if unshare --mount --propagation private true 2>/dev/null; then
  export -f checks install_and_check
  scratch=$(mktemp -d)
  trap 'rmdir "$scratch"' EXIT
  export deb scratch
  if unshare --mount --propagation private bash -euo pipefail -c '
    mount -t tmpfs tmpfs "$scratch"
    mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
    mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
      "$scratch/root" 2>/dev/null || exit 99
    mount --rbind /dev "$scratch/root/dev"
    mount -t proc proc "$scratch/root/proc"
    mount -t sysfs sysfs "$scratch/root/sys"
    mount -t tmpfs tmpfs "$scratch/root/tmp"
    cp "$deb" "$scratch/root/tmp/"
    chroot "$scratch/root" bash -euo pipefail -c "install_and_check /tmp/${deb##*/}"
  '; then
    exit 0
  else
    status=$?
    [ $status -eq 99 ] || exit $status
  fi
fi
# No overlay here: the machine itself, purged again by the checks.
echo "package test: no overlay of / here; installing into this machine" >&2
install_and_check "$deb"
