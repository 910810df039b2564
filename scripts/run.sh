#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/ostrel ]; then
  exec build/ostrel
fi
echo "The program itself is not built yet: the application core (src/core) does not exist."
echo "Built so far: the native libraries under build/src and the pages under web/dist."
