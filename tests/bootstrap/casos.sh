#!/usr/bin/env bash
# The bootstrap's Node rule on a table of versions, and its npm ci stamp under a change of Node, with a fake
# node and npm: nothing is installed.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/../.." && pwd)
source "$raiz/scripts/node.sh"
falhou=0

faixa=$(cvl_faixa_do_node)
while read -r versao esperado; do
  if cvl_versao_cabe "$versao" "$faixa"; then obtido=taken; else obtido=refused; fi
  if [ "$obtido" != "$esperado" ]; then
    echo "FAIL: Node $versao against \"$faixa\": $obtido, expected $esperado"
    falhou=1
  fi
done <<'TABELA'
v18.20.4 refused
20.18.0 refused
v20.18.3 refused
20.19.0 taken
v20.20.2 taken
21.7.3 refused
22.11.0 refused
22.12.0 taken
v22.24.0 taken
24.1.0 taken
20 refused
22.12.0-nightly2024 refused
none refused
TABELA

# The other forms that engines ranges use.
while read -r versao faixa_de_teste esperado; do
  if cvl_versao_cabe "$versao" "${faixa_de_teste//_/ }"; then obtido=taken; else obtido=refused; fi
  if [ "$obtido" != "$esperado" ]; then
    echo "FAIL: $versao against \"${faixa_de_teste//_/ }\": $obtido, expected $esperado"
    falhou=1
  fi
done <<'TABELA'
20.0.0 >=20 taken
19.9.9 >=20 refused
22.5.0 >=20_<22 refused
21.5.0 >=20_<22 taken
18.1.0 ~18.2.0 refused
18.2.9 ~18.2.0 taken
18.3.0 ~18.2.0 refused
18.2.0 =18.2.0 taken
18.2.0 18.2.1 refused
TABELA

# Fake node and npm: node answers $VERSAO_DO_NODE, npm ci records itself and fills node_modules.
pasta=$(mktemp -d)
trap 'rm -rf "$pasta"' EXIT
mkdir -p "$pasta/bin" "$pasta/pacote"
printf '#!/bin/sh\necho "$VERSAO_DO_NODE"\n' >"$pasta/bin/node"
cat >"$pasta/bin/npm" <<'NPM'
#!/bin/sh
case $1 in
  --version) echo 10.9.4 ;;
  ci) mkdir -p node_modules && echo ci >>"$REGISTRO" ;;
esac
NPM
chmod +x "$pasta/bin/node" "$pasta/bin/npm"
echo '{"lockfileVersion": 3}' >"$pasta/pacote/package-lock.json"
export REGISTRO="$pasta/registro"
: >"$REGISTRO"

instalar() {  # node version, expected npm ci runs so far
  PATH="$pasta/bin:$PATH" VERSAO_DO_NODE=$1 cvl_npm_ci_se_mudou "$pasta/pacote/package-lock.json" >/dev/null
  if [ "$(wc -l <"$REGISTRO")" != "$2" ]; then
    echo "FAIL: under Node $1, npm ci has run $(wc -l <"$REGISTRO") times, expected $2"
    falhou=1
  fi
}
instalar v18.20.4 1
instalar v18.20.4 1 # the same Node and lock file: kept
instalar v22.12.0 2 # another Node: installed again
instalar v22.12.0 2
echo '{"lockfileVersion": 3, "packages": {}}' >"$pasta/pacote/package-lock.json"
instalar v22.12.0 3 # another lock file

exit $falhou
