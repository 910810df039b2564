#!/usr/bin/env bash
# Sets up, builds and runs every test: pages (Vitest), native (CTest; window tests under xvfb-run
# when there is no display) and a short replay of every fuzz target's corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
echo "== page tests"
(cd web && npx --no-install vitest run)

echo "== native build"
scripts/build.sh -DOSTREL_WERROR=ON -DOSTREL_TESTS=ON -DOSTREL_BENCH=ON

echo "== fuzz targets (corpus replay)"
fuzz_dir=build-fuzz
cmake -S . -B "$fuzz_dir" -G Ninja -DOSTREL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$fuzz_dir"
if [ -n "$(cd "$fuzz_dir" && ctest -N | grep 'Test *#')" ]; then
  (cd "$fuzz_dir" && ctest --output-on-failure -j "$jobs")
fi

echo "== native tests"
cd build
gui=(ctest --output-on-failure -L gui)
if [ -z "${DISPLAY:-}" ] && [ -n "$(ctest -N -L gui | grep 'Test *#')" ]; then
  gui=(xvfb-run -a -s "-screen 0 1280x1024x24" "${gui[@]}")
fi
if [ -n "$(ctest -N -L gui | grep 'Test *#')" ]; then
  "${gui[@]}"
fi
ctest --output-on-failure -LE gui -j "$jobs" --timeout 600
