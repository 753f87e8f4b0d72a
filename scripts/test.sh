#!/usr/bin/env bash
# Sets up, builds and runs every test: the release build with all unit and
# end-to-end tests, the unit tests again under ASan+UBSan, and the fuzz targets.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

bash scripts/setup.sh
bash scripts/build.sh

status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=1

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCBL_SANITIZE=ON -DCBL_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions="$top/tests/lsan.supp" ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" || status=1

if compgen -G "tests/fuzz/*.cpp" >/dev/null; then
  # A fixed seed makes a run repeatable; longer runs with fresh seeds are done by hand.
  echo "== fuzz targets (60 s each)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCBL_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$jobs"
  pids=()
  for f in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    name=$(basename "$f")
    corpus=$(mktemp -d)
    seeds="tests/fuzz/${name#fuzz_}_seeds"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
    ( "$f" -seed=1 -max_total_time=60 -rss_limit_mb=2048 -print_final_stats=1 "$corpus" >"build-fuzz/$name.log" 2>&1 \
        && echo "$name: no finding" && rm -rf "$corpus" ) \
      || { echo "$name: FINDING (corpus kept in $corpus)"; tail -40 "build-fuzz/$name.log"; exit 1; } &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
fi

exit $status
