#!/usr/bin/env bash
# Makes two small sample trees in a temporary folder and shows a whole cycle
# of tarvex on them: a report, a mirror with backups, a second report, and
# the restore that rolls the mirror back. The folder is removed at the end.
# Usage: demo.sh PATH-TO-TARVEX
set -euo pipefail
tarvex=$1
demo=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-demo.XXXXXX")
before=$(mktemp)
after=$(mktemp)
trap 'rm -rf "$demo" "$before" "$after"' EXIT
from=$demo/FROM
to=$demo/TO

mkdir -p "$from/docs" "$from/photos/2024" "$from/music" "$to/docs" "$to/photos/2024" "$to/old"
printf 'shopping list\n' >"$from/docs/notes.txt"
printf 'shopping list, shorter\n' >"$to/docs/notes.txt"
touch -d '2024-05-01 10:00' "$to/docs/notes.txt"
printf 'same text\n' | tee "$from/docs/same.txt" >"$to/docs/same.txt"
touch -r "$from/docs/same.txt" "$to/docs/same.txt"
printf 'jpeg bytes' >"$from/photos/2024/plage à Nice.jpg"
printf 'new song' >"$from/music/café del mar.mp3"
printf 'left behind' >"$to/old/draft.txt"
printf 'report' >"$from/report"          # a file in FROM ...
mkdir "$to/report"                        # ... is a folder in TO
ln -s docs/notes.txt "$from/latest"
ln -s docs/same.txt "$to/latest"
touch -h -r "$from/latest" "$to/latest"

step() {
  echo
  echo "=== $1"
  echo "\$ tarvex ${*:2}"
  echo
  "$tarvex" "${@:2}"
}

echo "Sample trees in $demo (removed when the demo ends):"
echo "  FROM = $from"
echo "  TO   = $to"
cd "$demo"
# What a restore brings back: every item's kind and path, and the size, time
# and link text of files and links (folder times are not kept by a sync).
snapshot() {
  (cd TO && find . -path ./__bkp__ -prune -o \( -type d -printf '%y %p\n' \) \
    -o -printf '%y %p %s %T@ %l\n' | sort)
}
snapshot >"$before"

step "1. What differs (nothing is changed)" FROM TO -report
step "2. Make TO the same as FROM, saving what is replaced or deleted" FROM TO -auto -backup
step "3. A second run finds nothing left to do" FROM TO -report
run=$(ls TO/__bkp__ | head -n 1)
step "4. Roll run 2 back from its backup folder" "TO/__bkp__/$run" TO -restore -auto

snapshot >"$after"
echo
if diff "$before" "$after" >/dev/null; then
  echo "TO is back as it was before step 2 (its backup folders stay in TO/__bkp__)."
else
  echo "TO differs from its state before step 2:"
  diff "$before" "$after" || true
fi
