#!/usr/bin/env bash
# Builds the pages, then the native code. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${OSTREL_BUILD_DIR:-build}

(cd web && npm run --silent build >/dev/null)
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir"
