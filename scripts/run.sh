#!/usr/bin/env bash
# Sets up, builds the pages and the program (no tests or benchmarks) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/local-node.sh
scripts/setup.sh
OSTREL_BUILD_TARGET=ostrel scripts/build.sh
if [ -x build/ostrel ]; then
  exec build/ostrel
fi
echo "The build did not produce build/ostrel." >&2
exit 1
