#!/usr/bin/env bash
# Installs everything the project needs on Debian 12: the packages of debian-packages.txt and
# debian-packages-tests.txt (with --run, of the first only: what building and running the program
# needs), a Node.js new enough for the page build, and the page packages. Only Debian packages
# are installed outside the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/local-node.sh

lists=(scripts/debian-packages.txt scripts/debian-packages-tests.txt)
case "${1:-}" in
  --run) lists=(scripts/debian-packages.txt) ;;
  "") ;;
  *) echo "usage: scripts/setup.sh [--run]" >&2; exit 2 ;;
esac

# Without a Node.js new enough for the page build, Debian's npm fetches this release's binary
# from the npm registry into .node/.
node_release=20.20.2

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$')
# One query for the whole list: one per package took seconds, on every start of run.sh.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# Debian's npm brings Debian's nodejs with it.
if ! ostrel_node_new_enough && ! npm --version >/dev/null 2>&1; then missing+=(npm); fi
if [ ${#missing[@]} -gt 0 ]; then
  # On a fresh machine this is most of the first run, so apt's own lines stay on the screen:
  # one per download, per package unpacked and per package set up. -q leaves out the progress
  # bar, which fills a log with redrawn lines.
  echo "setup: installing ${#missing[@]} Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: apt-get update: fetching the package lists"
  "${sudo_cmd[@]}" apt-get update -q
  echo "setup: apt-get install: downloading, unpacking and setting up the packages"
  # --no-remove: never take away a package the machine has (another Node.js among them).
  # --no-install-recommends: what the packages only recommend (a video downloader, a terminal,
  # a linter and more) is not needed; the lists name what is.
  "${sudo_cmd[@]}" apt-get install -y -q --no-remove --no-install-recommends "${missing[@]}"
  echo "setup: Debian packages installed"
fi

if ! ostrel_node_new_enough; then
  case "$(uname -m)" in
    x86_64) node_arch=x64 ;;
    aarch64) node_arch=arm64 ;;
    *) echo "setup: no Node.js release to fetch for $(uname -m); install Node.js 20.19 or newer." >&2; exit 1 ;;
  esac
  echo "setup: fetching Node.js $node_release into .node/"
  fetch=$(mktemp -d)
  trap 'rm -rf "$fetch"' EXIT
  # npm checks the package against the registry's digest; its cache stays in the temporary folder.
  (cd "$fetch" && npm pack --loglevel=error --cache "$fetch/cache" "node-linux-$node_arch@$node_release" >/dev/null &&
    tar -xzf "node-linux-$node_arch-$node_release.tgz" package/bin/node)
  mkdir -p .node/bin
  mv "$fetch/package/bin/node" .node/bin/node
  hash -r
  if ! ostrel_node_new_enough; then
    echo "setup: the fetched Node.js does not run here; the page build needs Node.js 20.19 or newer." >&2
    exit 1
  fi
fi

# npm ci only when the lock file changed since the last install.
stamp=web/node_modules/.lock-stamp
lock_sum=$(sha256sum web/package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  echo "setup: installing the page packages (npm ci in web/, about a minute)"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" > "$stamp"
fi
