# Sourced by the scripts, from the checkout's top folder: the Node.js that setup.sh put into the
# checkout, when the machine had none new enough, comes first on the PATH.
PATH="$PWD/.node/bin:$PATH"
export PATH
