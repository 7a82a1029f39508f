// The lookup of the built-in page's files, their MIME types and the headers they are served with.
#include "cvl/shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "cvl/core/panico.hpp"

namespace cvl::shell {

// Decompresses on every call, so each caller gets a buffer of its own. The buffer is sized from
// the stored length, and Brotli writes the size it actually produced back into `tamanho`. A stream
// that fails to decode, or decodes to any other length, panics rather than serving a truncated
// file. A key that is not in the table gives nullopt, and the scheme handler then answers "not
// found".
std::optional<std::vector<std::uint8_t>> ProvedorDeAssets::buscar(std::string_view chave) const {
  for (const AssetEmbutido& asset : assets_.tabela) {
    if (asset.chave != chave) continue;
    std::vector<std::uint8_t> bytes(asset.tamanho);
    std::size_t tamanho = bytes.size();
    BrotliDecoderResult r =
        BrotliDecoderDecompress(asset.comprimido.size(), asset.comprimido.data(), &tamanho, bytes.data());
    if (r != BROTLI_DECODER_RESULT_SUCCESS || tamanho != asset.tamanho) {
      panico("asset embutido corrompido: " + std::string(chave));
    }
    return bytes;
  }
  return std::nullopt;
}

std::vector<std::string> ProvedorDeAssets::hashes_de_politica(std::string_view chave) const {
  // The hashes shared by every page come first, then the ones listed for this key. A key with no
  // entry gets the shared ones only, and duplicates are kept.
  std::vector<std::string> hashes(assets_.hashes.begin(), assets_.hashes.end());
  for (const HashesDaPagina& pagina : assets_.por_pagina) {
    if (pagina.chave == chave) hashes.insert(hashes.end(), pagina.hashes.begin(), pagina.hashes.end());
  }
  return hashes;
}

std::string_view tipo_mime(std::string_view chave) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTipos = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole key becomes the name. For
  // example, "/app/main.js" gives "main.js", then ".js", then "text/javascript". A key with no
  // dot, such as "/LICENSE", falls through to octet-stream, and so does "/a.JS", because the match
  // is case-sensitive.
  std::string_view nome = chave.substr(chave.rfind('/') + 1);
  std::size_t ponto = nome.rfind('.');
  if (ponto != std::string_view::npos) {
    std::string_view extensao = nome.substr(ponto);
    for (const auto& [sufixo, tipo] : kTipos) {
      if (sufixo == extensao) return tipo;
    }
  }
  return "application/octet-stream";
}

std::string politica_com_hashes(std::string_view politica, std::span<const std::string> hashes) {
  std::string texto(politica);
  // With hashes {"'sha256-x'"}, the result is "<politica>; script-src 'self' 'sha256-x'". With no
  // hashes, only 'self' follows.
  texto += "; script-src 'self'";
  for (const std::string& hash : hashes)
    texto += " " + hash;
  return texto;
}

CabecalhosDoAsset cabecalhos_do_asset(const ProvedorDeAssets& assets, std::string_view politica,
                                      std::string_view chave) {
  return {std::string(tipo_mime(chave)), politica_com_hashes(politica, assets.hashes_de_politica(chave))};
}

}  // namespace cvl::shell
