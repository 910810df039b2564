#!/usr/bin/env bash
# Sets up what building and running need, builds the pages and the program (no tests or
# benchmarks) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/local-node.sh
scripts/setup.sh --run
# A first configure leaves out the tests and benchmarks, whose packages setup did not install; a
# build folder configured before keeps its options.
options=()
if [ ! -f build/CMakeCache.txt ]; then options=(-DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF); fi
OSTREL_BUILD_TARGET=ostrel scripts/build.sh "${options[@]}"
if [ -x build/ostrel ]; then
  exec build/ostrel
fi
echo "The build did not produce build/ostrel." >&2
exit 1
