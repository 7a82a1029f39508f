/*
 * Tests three parts of the assets code: the MIME type picked from a key's extension, the content
 * security policy that gains a script-src built from hashes, and the per-page hash list that the
 * asset provider puts together.
 */
#include "cvl/shell/assets.hpp"

#include <gtest/gtest.h>

#include <array>

namespace cvl::shell {
namespace {

// Only the last path segment's extension counts, so "/pasta.js/arquivo" is unknown; case must
// match exactly, and a key with no extension, including "/", falls back to
// application/octet-stream.
TEST(Assets, TipoMimePelaExtensao) {
  const std::pair<std::string_view, std::string_view> casos[] = {
      {"/index.html", "text/html"},
      {"/assets/index-DTWJ_RIn.js", "text/javascript"},
      {"/assets/index-k5HGem-p.css", "text/css"},
      {"/assets/inter-latin-400-normal.woff2", "font/woff2"},
      {"/assets/x.woff", "font/woff"},
      {"/icone.svg", "image/svg+xml"},
      {"/icone.png", "image/png"},
      {"/INDEX.HTML", "application/octet-stream"},  // extensions match exactly, as keys do
      {"/sem-extensao", "application/octet-stream"},
      {"/pasta.js/arquivo", "application/octet-stream"},
      {"/", "application/octet-stream"},
  };
  for (const auto& [chave, tipo] : casos)
    EXPECT_EQ(tipo_mime(chave), tipo) << chave;
}

// The script-src part is added after "; " as 'self' followed by each hash, separated by spaces.
TEST(Assets, APoliticaGanhaOsHashesNoScriptSrc) {
  const std::string politica = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'";
  const std::array<std::string, 1> um = {"'sha256-abc='"};
  EXPECT_EQ(politica_com_hashes(politica, um),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self' "
            "'sha256-abc='");
  // An empty hash list still adds script-src 'self', so scripts keep the same-origin rule.
  EXPECT_EQ(politica_com_hashes(politica, {}), politica + "; script-src 'self'");
}

// General hashes always come first, then the page's own; a page listed with an empty list, or not
// listed at all, gets only the general ones.
TEST(Assets, HashesDaPaginaSaoOsGeraisMaisOsDela) {
  static constexpr std::array<std::string_view, 1> gerais = {"'sha256-geral='"};
  static constexpr std::array<std::string_view, 1> da_outra = {"'sha256-outra='"};
  static const std::array<HashesDaPagina, 2> por_pagina = {{{"/index.html", {}}, {"/outra.html", da_outra}}};
  ProvedorDeAssets assets({{}, gerais, por_pagina, "/assets/x.js"});
  EXPECT_EQ(assets.hashes_de_politica("/index.html"), std::vector<std::string>{"'sha256-geral='"});
  EXPECT_EQ(assets.hashes_de_politica("/nao-existe.html"), std::vector<std::string>{"'sha256-geral='"});
  EXPECT_EQ(assets.hashes_de_politica("/outra.html"),
            (std::vector<std::string>{"'sha256-geral='", "'sha256-outra='"}));
  // Hash entries alone do not make a page fetchable: buscar of "/index.html" gives nothing here.
  EXPECT_FALSE(assets.buscar("/index.html"));
}

}  // namespace
}  // namespace cvl::shell
