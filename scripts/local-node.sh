# Puts the project's Node.js first on the PATH: the one that setup.sh fetched into the checkout's
# .node/bin/ when the machine had none new enough, or else the machine's own. The scripts source
# it from the checkout's top folder; in one's own shell, from there too: `. scripts/local-node.sh`.
PATH="$PWD/.node/bin:$PATH"
export PATH

# Vite 7 and the page tests need Node.js 20.19 or newer; Debian 12's own is 18.
ostrel_node_new_enough() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'
}

# In one's own shell, say so when setup has not yet fetched a Node.js that the machine lacks.
case $- in
  *i*)
    if ! ostrel_node_new_enough; then
      echo "local-node.sh: no Node.js 20.19 or newer on the PATH yet: run scripts/setup.sh, then source this again" >&2
    fi
    ;;
esac
