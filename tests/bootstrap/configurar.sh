#!/usr/bin/env bash
# The configure step's Node: a cached node that does not fit is looked for again, the pinned one comes before
# the system's, and with none that fits configuring stops and names the version needed. On a small project
# that takes in cmake/node.cmake, with fake nodes.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
cmake=$(command -v "${1:-cmake}")
pasta=$(mktemp -d)
trap 'rm -rf "$pasta"' EXIT
falhou=0

node_falso() {  # folder, version
  mkdir -p "$1"
  printf '#!/bin/sh\necho %s\n' "$2" >"$1/node"
  printf '#!/bin/sh\necho 10.9.4\n' >"$1/npm"
  chmod +x "$1/node" "$1/npm"
}
node_falso "$pasta/velho" v18.20.4
node_falso "$pasta/novo" v22.12.0
node_falso "$pasta/fixado" v22.24.0
# The tools the check runs, without the system's own node.
mkdir -p "$pasta/projeto" "$pasta/ferramentas"
for f in bash sh sed dirname; do ln -s "$(command -v $f)" "$pasta/ferramentas/$f"; done
cat >"$pasta/projeto/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(teste NONE)
include($raiz/cmake/node.cmake)
file(WRITE \${CMAKE_BINARY_DIR}/node.txt "\${NODE}")
CMAKE

configurar() {  # build folder, PATH's folders, extra arguments...
  local build=$1 caminho=$2
  shift 2
  PATH="$caminho:$pasta/ferramentas" "$cmake" -S "$pasta/projeto" -B "$build" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$(command -v ninja)" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=FALSE \
    -DCVL_NODE_FIXADO="$pasta/nenhum" "$@" >"$build.log" 2>&1
}
esperar_node() {  # build folder, expected node, case
  local obtido
  obtido=$(cat "$1/node.txt" 2>/dev/null || echo "(none; $(tail -3 "$1.log"))")
  [ "$obtido" = "$2" ] || {
    echo "FAIL: $3: NODE is $obtido, expected $2"
    falhou=1
  }
}

# A build configured under the old Node, then again once a newer one is first on PATH.
configurar "$pasta/b1" "$pasta/novo" -DNODE="$pasta/velho/node"
esperar_node "$pasta/b1" "$pasta/novo/node" "a cached Node that does not fit"
# The pinned Node, once installed, goes before a system Node that fits.
configurar "$pasta/b1" "$pasta/novo" -DCVL_NODE_FIXADO="$pasta/fixado"
esperar_node "$pasta/b1" "$pasta/fixado/node" "the pinned Node installed since"
# No Node that fits: configuring fails and says which is needed.
if configurar "$pasta/b2" "$pasta/velho"; then
  echo "FAIL: configuring with only Node 18 succeeded"
  falhou=1
elif ! grep -q 'No Node \^20.19.0 || >=22.12.0 found' "$pasta/b2.log"; then
  echo "FAIL: configuring with only Node 18 did not name the version needed:"
  cat "$pasta/b2.log"
  falhou=1
fi
exit $falhou
