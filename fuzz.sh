#!/usr/bin/env bash
# Fuzzes one target with libFuzzer: ./fuzz.sh TARGET SECONDS
#
# TARGET is one of: settings, addlog, report, wildcard, unicode (fuzz/).
# Builds with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/, then runs the target for SECONDS, starting from its corpus in
# fuzz/corpus/TARGET. New inputs gather in build-fuzz/corpus/TARGET; an input
# that finds a fault is written to build-fuzz/artifacts/ and the run stops.
# Once the fault is fixed, copy that input into fuzz/corpus/TARGET: ./test.sh
# replays the corpus, so it stays fixed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
targets="settings addlog report wildcard unicode"
if [ $# -ne 2 ] || ! [[ " $targets " == *" $1 "* ]] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "Usage: $0 TARGET SECONDS   (TARGET: ${targets// /, })" >&2
  exit 2
fi
target=$1
seconds=$2
. "$here/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DTARVEX_FUZZ=ON >/dev/null
cmake --build "$here/build-fuzz" --target "fuzz_$target"
work="$here/build-fuzz/corpus/$target"
mkdir -p "$work" "$here/build-fuzz/artifacts"
exec "$here/build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$here/build-fuzz/artifacts/$target-" "$work" "$here/fuzz/corpus/$target"
