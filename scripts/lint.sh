#!/usr/bin/env bash
# The project's own code against its house rules: clang-format (every C++ file of the rooms,
# the tests and the benchmarks must be formatted as .clang-format says) and clang-tidy (the
# checks of .clang-tidy, over the rooms' sources, with the compile commands of a build).
# Usage: scripts/lint.sh BUILD_DIR   (a configured build with compile_commands.json)
# Exit status is non-zero when anything is off; the findings are printed.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/main}
jobs=${VORSA_JOBS:-$(nproc)}
rooms="app cli components harvest lists listreader platform sandbox sysproxy table validation"
status=0

echo "== clang-format"
mapfile -t formatted < <(for d in $rooms tests bench fuzz; do
  [ -d "$d" ] && find "$d" -name '*.cpp' -o -name '*.h'; done | sort)
if ! clang-format --dry-run --Werror "${formatted[@]}"; then
  echo "== clang-format: files above are not formatted (run: clang-format -i FILE)"
  status=1
fi

echo "== clang-tidy"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: configure a build first"; exit 1
fi
tidy=$(command -v run-clang-tidy || command -v run-clang-tidy-14)
mapfile -t sources < <(for d in $rooms; do [ -d "$d" ] && find "$d" -name '*.cpp'; done | sort)
# The compile commands are GCC's; clang does not know every warning option they name.
if ! "$tidy" -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
    "${sources[@]/#/$PWD/}" >"$build/clang-tidy.log" 2>&1; then
  grep -E "(warning|error):" "$build/clang-tidy.log" | grep -v "unknown-warning-option" | sort -u
  echo "== clang-tidy: findings above (the whole log: $build/clang-tidy.log)"
  status=1
fi
exit $status
