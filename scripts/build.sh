#!/usr/bin/env bash
# Builds the pages, then the native code (only the target OSTREL_BUILD_TARGET when set). Extra
# arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/local-node.sh
build_dir=${OSTREL_BUILD_DIR:-build}

# The page build takes a while even when nothing changed, so it is skipped when what it reads
# (Node's version and the files of web/ and users_guide/ that git does not ignore) is what the
# last successful build read. Outside a git checkout the pages are always built.
pages_inputs() {
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 || return 0
  {
    node --version
    # A deleted file drops out of the list, which changes the key too.
    git ls-files -z --cached --others --exclude-standard -- web users_guide | xargs -0 sha256sum 2>/dev/null || true
  } | sha256sum | cut -d' ' -f1
}
pages_stamp=web/node_modules/.tmp/pages-inputs
pages_key=$(pages_inputs)
if [ -z "$pages_key" ] || [ ! -f web/dist/index.html ] || [ "$(cat "$pages_stamp" 2>/dev/null)" != "$pages_key" ]; then
  echo "building the pages (web/ and users_guide/ into web/dist/, which the program embeds; about half a minute)"
  (cd web && npm run --silent build >/dev/null)
  if [ -n "$pages_key" ]; then
    mkdir -p "$(dirname "$pages_stamp")"
    echo "$pages_key" > "$pages_stamp"
  fi
fi
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
cmake --build "$build_dir" ${OSTREL_BUILD_TARGET:+--target "$OSTREL_BUILD_TARGET"}
