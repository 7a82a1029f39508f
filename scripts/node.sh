# The Node rule shared by scripts/bootstrap, scripts/run, scripts/test and the configure step: which Node
# versions the front end takes, and the pinned Node that the bootstrap installs when the system's does not fit.
# Sourced, not run.

CVL_RAIZ=${CVL_RAIZ:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
# Where the pinned Node and npm (scripts/node/package-lock.json) put their commands.
CVL_NODE_FIXADO="$CVL_RAIZ/scripts/node/node_modules/.bin"

# The front end's engines range for node, as its package.json states it ("^20.19.0 || >=22.12.0"). Its
# packages are the tree's most demanding; the other npm folders take any Node that fits it.
cvl_faixa_do_node() {
  sed -n '/"engines"/,/}/s/.*"node": *"\([^"]*\)".*/\1/p' "$CVL_RAIZ/apps/desktop/ui/package.json"
}

# A version ("v20.19.0", "22.12.0", "20") as three whole numbers; a missing part is 0.
_cvl_partes() {
  local a b c
  IFS=. read -r a b c _ <<<"${1#v}"
  echo "$((10#${a:-0})) $((10#${b:-0})) $((10#${c:-0}))"
}

# <0, 0 or >0 on stdout as the first version is below, equal to or above the second.
_cvl_comparar() {
  local a1 a2 a3 b1 b2 b3
  read -r a1 a2 a3 <<<"$(_cvl_partes "$1")"
  read -r b1 b2 b3 <<<"$(_cvl_partes "$2")"
  if ((a1 != b1)); then echo $((a1 - b1)); elif ((a2 != b2)); then echo $((a2 - b2)); else echo $((a3 - b3)); fi
}

# Whether VERSION lies in RANGE: alternatives split by "||", each a list of comparators that must all hold
# (">=20", "<23", "^20.19.0", "=22.1.0" or a bare version), the forms that package.json engines use.
cvl_versao_cabe() {
  local versao=$1 faixa=$2 alternativa comparador op alvo d ok
  # A pre-release or a build of its own is taken for none of the releases.
  [[ $versao =~ ^v?[0-9]+(\.[0-9]+){0,2}$ ]] || return 1
  while [[ -n $faixa ]]; do
    alternativa=${faixa%%||*}
    if [[ $alternativa == "$faixa" ]]; then faixa=""; else faixa=${faixa#*||}; fi
    ok=1
    for comparador in $alternativa; do
      [[ $comparador =~ ^(\^|~|>=|<=|>|<|=)?v?([0-9]+(\.[0-9]+){0,2})$ ]] || return 1
      op=${BASH_REMATCH[1]:-=}
      alvo=${BASH_REMATCH[2]}
      d=$(_cvl_comparar "$versao" "$alvo")
      case $op in
        ">=") ((d >= 0)) || ok=0 ;;
        ">") ((d > 0)) || ok=0 ;;
        "<=") ((d <= 0)) || ok=0 ;;
        "<") ((d < 0)) || ok=0 ;;
        "=") ((d == 0)) || ok=0 ;;
        "^" | "~")
          local maior proximo
          read -r maior _ <<<"$(_cvl_partes "$alvo")"
          if [[ $op == "~" ]]; then
            local menor
            read -r _ menor _ <<<"$(_cvl_partes "$alvo")"
            proximo="$maior.$((menor + 1)).0"
          else
            proximo="$((maior + 1)).0.0"
          fi
          ((d >= 0)) && (($(_cvl_comparar "$versao" "$proximo") < 0)) || ok=0
          ;;
      esac
    done
    ((ok)) && return 0
  done
  return 1
}

# Puts the pinned Node first on PATH, when the bootstrap installed it.
cvl_node_no_path() {
  if [[ -x $CVL_NODE_FIXADO/node ]]; then
    case ":$PATH:" in
      *":$CVL_NODE_FIXADO:"*) ;;
      *) PATH="$CVL_NODE_FIXADO:$PATH" ;;
    esac
    export PATH
  fi
}

# npm ci in the folder of the given lock file, unless its node_modules was installed from this lock file by
# the Node and npm on PATH now. Under another Node npm may choose other packages (native bindings, optional
# ones), so a change of either installs again. npm's warnings stay visible: an engine that does not fit is
# worth seeing.
cvl_npm_ci_se_mudou() {
  local pasta carimbo quero
  pasta=$(dirname "$1")
  carimbo="$pasta/node_modules/.cvl-instalado"
  quero=$(printf 'lock %s\nnode %s\nnpm %s' "$(sha256sum "$1" | cut -d' ' -f1)" "$(node --version)" "$(npm --version)")
  if [ ! -f "$carimbo" ] || [ "$(cat "$carimbo")" != "$quero" ]; then
    echo "bootstrap: npm ci in $pasta"
    (cd "$pasta" && npm ci --no-audit --no-fund)
    echo "$quero" >"$carimbo"
  fi
}
