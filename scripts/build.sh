#!/usr/bin/env bash
# Builds the pages, then the native code (only the target OSTREL_BUILD_TARGET when set). Extra
# arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/local-node.sh
build_dir=${OSTREL_BUILD_DIR:-build}

(cd web && npm run --silent build >/dev/null)
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" ${OSTREL_BUILD_TARGET:+--target "$OSTREL_BUILD_TARGET"}
