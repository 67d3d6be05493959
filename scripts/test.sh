#!/usr/bin/env bash
# Runs every test: formatting, the include directions, a build with warnings as errors and the
# whole suite (unit, integration and end-to-end on a throwaway PostgreSQL cluster), then the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for a few
# seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh

jobs=$(nproc)

echo "== formatting"
mapfile -t sources < <(git ls-files 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' \
  'tests/*.h' 'tests/*.c' 'bench/*.cpp')
clang-format --dry-run --Werror "${sources[@]}"

echo "== include directions"
scripts/check-includes.sh

echo "== build and full suite"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR=ON
cmake --build build/ci -j "$jobs"
ctest --test-dir build/ci --output-on-failure -j "$jobs"

echo "== the whole suite under ASan and UBSan"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEX_WERROR=ON \
  -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "== fuzz targets, a few seconds each (libFuzzer, clang)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_FUZZ=ON -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF
fuzzers=(fuzz_sql_text fuzz_ini fuzz_description fuzz_archive)
cmake --build build/fuzz -j "$jobs" --target "${fuzzers[@]}"
for target in "${fuzzers[@]}"; do
  # New inputs go to a scratch corpus; the seeds in the tree (crashes found once among them) are
  # replayed first and stay unchanged.
  scratch=$(mktemp -d)
  log="build/fuzz/$target.log"
  if ! LSAN_OPTIONS=suppressions=$top/tests/fuzz/lsan.supp "build/fuzz/tests/fuzz/$target" \
    -max_total_time=5 -artifact_prefix="build/fuzz/$target-" "$scratch" \
    "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  echo "$target: $(grep -o 'Done [0-9]* runs' "$log")"
  rm -rf "$scratch"
done

echo "All tests passed."
