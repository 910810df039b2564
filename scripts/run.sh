#!/usr/bin/env bash
# Sets up, builds and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/ostrel ]; then
  exec build/ostrel
fi
echo "The build did not produce build/ostrel." >&2
exit 1
