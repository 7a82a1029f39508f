#!/usr/bin/env bash
# The README check on small trees: what it must report, and a tree it must pass.
set -euo pipefail
checar=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-readmes
arvore=$(mktemp -d)
trap 'rm -rf "$arvore"' EXIT
falhou=0

cabecalhos() {  # folder, names...
  local pasta=$1
  shift
  mkdir -p "$pasta"
  for nome in "$@"; do : >"$pasta/$nome"; done
}

# A library naming some of its headers (one only inside a longer name), a library with no README, a generated
# header left out, and a program whose README sits in its src/.
cabecalhos "$arvore/libs/um/include/cvl/um" lido.hpp esquecido.hpp arquivo.hpp versao_do_arquivo.hpp
mkdir -p "$arvore/libs/um/gerado"
: >"$arvore/libs/um/gerado/gerado.hpp.in"
printf '%s\n' '- `lido.hpp`: read.' '- `cvl/um/versao_do_arquivo.hpp`: versions.' >"$arvore/libs/um/README.md"
cabecalhos "$arvore/libs/dois/include/cvl/dois" sozinho.hpp
cabecalhos "$arvore/apps/prog/include/cvl/prog" entrada.hpp
mkdir -p "$arvore/apps/prog/src"
echo '`entrada.hpp`' >"$arvore/apps/prog/src/README.md"

esperado=$(printf '%s\n' \
  "libs/um/README.md: does not name the public header arquivo.hpp" \
  "libs/um/README.md: does not name the public header esquecido.hpp" \
  "libs/um/README.md: does not name the public header gerado.hpp" \
  "libs/dois: no README.md (beside include/ or in src/)" | sort)
if saida=$("$checar" "$arvore"); then
  echo "FAIL: a tree with unnamed headers passed"
  falhou=1
fi
if [ "$(sort <<<"$saida")" != "$esperado" ]; then
  printf 'FAIL: reported\n%s\nexpected\n%s\n' "$saida" "$esperado"
  falhou=1
fi

# Every header named: it passes and says nothing.
printf '%s\n' '`esquecido.hpp`, `arquivo.hpp`, `gerado.hpp`' >>"$arvore/libs/um/README.md"
echo 'sozinho.hpp' >"$arvore/libs/dois/README.md"
if ! saida=$("$checar" "$arvore") || [ -n "$saida" ]; then
  printf 'FAIL: a tree with every header named was refused:\n%s\n' "$saida"
  falhou=1
fi

# A tree with no public folder at all is a wrong root, not a pass.
if "$checar" "$arvore/libs" >/dev/null; then
  echo "FAIL: a root without libs/ or apps/ passed"
  falhou=1
fi
exit $falhou
