#!/usr/bin/env bash
# Makes two small sample trees in a temporary folder and shows a report run
# of tarvex on them. Usage: demo.sh PATH-TO-TARVEX
set -euo pipefail
tarvex=$1
demo=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-demo.XXXXXX")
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

echo "Sample trees in $demo:"
echo "  FROM = $from"
echo "  TO   = $to"
echo "Running: tarvex FROM TO -report"
echo
cd "$demo"
"$tarvex" FROM TO -report
