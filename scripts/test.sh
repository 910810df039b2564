#!/usr/bin/env bash
# Sets up, builds and runs every test: pages (Vitest), native (CTest; window tests under xvfb-run
# when there is no display), the WebDriver check and the end-to-end tests of the real program in
# an automation build, and a short replay of every fuzz target's corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/local-node.sh
scripts/setup.sh

jobs=$(nproc)
# Window tests need a display; without one they run under a virtual one.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; fi
}
has_tests() { [ -n "$(ctest -N "$@" | grep 'Test *#')" ]; }

echo "== page tests"
(cd web && npx --no-install vitest run)

echo "== native build"
scripts/build.sh -DOSTREL_WERROR=ON -DOSTREL_TESTS=ON -DOSTREL_BENCH=ON

echo "== WebDriver check (automation build)"
cmake -S . -B build-automation -G Ninja -DOSTREL_AUTOMATION=ON -DOSTREL_WERROR=ON -DOSTREL_BENCH=OFF >/dev/null
# fault_folder (where libfuse3 is installed): the slow folder of the end-to-end tests.
cmake --build build-automation --target shell_automation_tests ostrel $(cmake --build build-automation --target help | grep -q '^fault_folder:' && echo fault_folder)
(cd build-automation && with_display ctest --output-on-failure -R ShellAutomation)

echo "== end-to-end tests (automation build)"
(cd web && npx --no-install tsc -p e2e && with_display npx --no-install vitest run --config e2e/vitest.config.ts)

echo "== fuzz targets (corpus replay)"
cmake -S . -B build-fuzz -G Ninja -DOSTREL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz
(cd build-fuzz && if has_tests; then ctest --output-on-failure -j "$jobs"; fi)

echo "== native tests"
cd build
if has_tests -L gui; then with_display ctest --output-on-failure -L gui; fi
ctest --output-on-failure -LE gui -j "$jobs" --timeout 600
