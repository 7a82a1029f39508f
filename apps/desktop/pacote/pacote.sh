#!/usr/bin/env bash
# What the program installs, checked in the tree that `cmake --install` makes (instalado) or in the Debian
# package that cpack makes (deb): the program, its menu entry, its metadata and its icons at their sizes.
# pacote.sh instalado|deb <cmake or cpack> <build folder> <identifier> <version>
set -euo pipefail
modo=$1 ferramenta=$2 build=$3 id=$4 versao=$5
pasta=$(mktemp -d)
trap 'rm -rf "$pasta"' EXIT
falhou=0
falha() {
  echo "FAIL: $*"
  falhou=1
}

# The side of a PNG file from its header (signature, then the IHDR chunk's width and height), or nothing.
lado_do_png() {
  local assinatura largura altura
  assinatura=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "$assinatura" = 89504e470d0a1a0a ] || return 0
  read -r largura altura < <(od -An -tu4 --endian=big -j16 -N8 "$1")
  [ "$largura" = "$altura" ] && echo "$largura"
}

checar_arvore() {  # the installed prefix
  [ -x "$1/bin/corvalen" ] || falha "no bin/corvalen"
  [ -f "$1/share/applications/$id.desktop" ] || falha "no share/applications/$id.desktop"
  [ -f "$1/share/metainfo/$id.metainfo.xml" ] || falha "no share/metainfo/$id.metainfo.xml"
  for lado in 32 128 256; do
    local icone="$1/share/icons/hicolor/${lado}x$lado/apps/$id.png"
    if [ ! -f "$icone" ]; then
      falha "no icon of $lado pixels"
    elif [ "$(lado_do_png "$icone")" != "$lado" ]; then
      falha "$icone is not a PNG of $lado by $lado pixels"
    fi
  done
}

case $modo in
  instalado)
    "$ferramenta" --install "$build" --prefix "$pasta/prefixo" >/dev/null
    checar_arvore "$pasta/prefixo"
    ;;
  deb)
    "$ferramenta" -G DEB --config "$build/CPackConfig.cmake" -B "$pasta" >"$pasta/cpack.log" 2>&1 ||
      { cat "$pasta/cpack.log"; exit 1; }
    deb=("$pasta"/corvalen_*_"$(dpkg --print-architecture)".deb)
    [ -f "${deb[0]}" ] || { falha "no corvalen_*.deb in $(ls "$pasta")"; exit 1; }
    campo() { dpkg-deb --field "${deb[0]}" "$1"; }
    [ "$(campo Package)" = corvalen ] || falha "Package: $(campo Package)"
    [ "$(campo Version)" = "$versao" ] || falha "Version: $(campo Version), not $versao"
    # Computed from the program's libraries, not written by hand: the window's and the C library's packages.
    depende=$(campo Depends)
    for pacote in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0; do
      grep -Eq "(^|, )$pacote( |,|$)" <<<"$depende" || falha "Depends lacks $pacote: $depende"
    done
    [ "$(campo Recommends)" = adb ] || falha "Recommends: $(campo Recommends), not adb"
    conteudo=$(dpkg-deb --contents "${deb[0]}")
    grep -q ' \./usr/bin/corvalen$' <<<"$conteudo" || falha "the package has no /usr/bin/corvalen"
    dpkg-deb -x "${deb[0]}" "$pasta/raiz"
    checar_arvore "$pasta/raiz/usr"
    file -b "$pasta/raiz/usr/bin/corvalen" | grep -q ', stripped' || falha "the program in the package is not stripped"
    ;;
  *)
    echo "usage: pacote.sh instalado|deb <cmake or cpack> <build folder> <identifier> <version>" >&2
    exit 2
    ;;
esac
exit $falhou
