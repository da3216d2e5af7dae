# Shared by the benchmark scripts: the Release build, the work folder, and
# timing with its statistics. The caller sets $root (the project folder)
# before sourcing this file.
# shellcheck shell=bash
# shellcheck source=../scripts/packages.sh
. "$root/scripts/packages.sh"

BUILD=${BUILD:-$root/build-bench}

# Builds the given targets in a Release tree with the benchmarks, never with
# sanitizers, into $BUILD.
bench_build() {
  echo "Building Release into $BUILD" >&2
  cmake -S "$root" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BENCH=ON \
    -DTARVEX_SANITIZE=OFF >/dev/null
  cmake --build "$BUILD" -j 2 --target "$@" >&2
}

# Sets $work: $WORK when given (kept, its trees reused), else a fresh
# temporary folder named after $1 and removed at exit.
bench_workdir() {
  if [ -n "${WORK:-}" ]; then
    mkdir -p "$WORK"
    work=$(cd "$WORK" && pwd)
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    # shellcheck disable=SC2064  # $work is fixed now
    trap "rm -rf '$work'" EXIT
  fi
}

# The current time in seconds, without starting a process where bash can.
now() {
  if [ -n "${EPOCHREALTIME:-}" ]; then echo "${EPOCHREALTIME/,/.}"; else date +%s.%N; fi
}

# Runs a command, its output dropped, and prints its elapsed seconds; a
# failing command ends the benchmark, since its time would mean nothing.
elapsed() {
  local start end
  start=$(now)
  if ! "$@" >/dev/null; then
    echo "benchmark: '$*' failed" >&2
    exit 1
  fi
  end=$(now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

fastest() { printf '%s\n' "$@" | sort -g | head -n 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# One line about the machine and the file system of $work.
machine_line() {
  echo "Machine: $(nproc) cores, $(uname -sr), $(free -g | awk '/^Mem/ { print $2 }') GiB memory," \
    "trees on $(df -T "$work" | awk 'NR == 2 { print $2 }')"
}
