/*
 * Checks the application configuration built from the embedded front-end assets: identity, window
 * and icon, content policy, updater settings, shell permissions, asset look-up and the policy hash
 * of the served script, plus the package version parser. A fixture builds the configuration from
 * `assets_do_front_end()` for each test, and the tests read its fields or query its asset provider
 * and permissions. `hash_do_script` computes the script's hash independently with GLib, so the
 * provider's policy hash is checked against a second computation.
 */
#include "configuracao_do_aplicativo.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace cvl::desktop {
namespace {

// SHA-256 of `bytes`, base64-encoded and wrapped as a policy source; the 32-byte digest becomes 44
// base64 characters, plus 9 for the quotes and prefix, giving the 53 checked below.
std::string hash_do_script(const std::vector<std::uint8_t>& bytes) {
  GChecksum* soma = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(soma, bytes.data(), static_cast<gssize>(bytes.size()));
  std::uint8_t digest[32];
  // In and out: the buffer's capacity on the call, the digest's length after it.
  gsize tamanho = sizeof digest;
  g_checksum_get_digest(soma, digest, &tamanho);
  g_checksum_free(soma);
  gchar* base64 = g_base64_encode(digest, tamanho);
  std::string texto = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return texto;
}

class Configuracao : public ::testing::Test {
 protected:
  // Built afresh for every test, so no test sees another's changes.
  ConfiguracaoDoAplicativo c = montar_configuracao(assets_do_front_end());
};

TEST_F(Configuracao, IdentidadeEJanela) {
  EXPECT_EQ(c.nome_do_produto, "Corvalen");
  EXPECT_EQ(c.versao, "0.1.3");
  EXPECT_EQ(c.identificador, "com.brantwick.corvalen");
  EXPECT_EQ(c.pacote.versao, (atualizacao::Versao{0, 1, 3, {}, {}}));
  EXPECT_EQ(c.pacote.nome_do_pacote, "cvl-desktop");
  EXPECT_EQ(c.janela.rotulo, "main");
  EXPECT_EQ(c.janela.titulo, "Corvalen");
  EXPECT_EQ(c.janela.largura, 1280);
  EXPECT_EQ(c.janela.altura, 800);
  EXPECT_EQ(c.janela.largura_minima, 1024);
  EXPECT_EQ(c.janela.altura_minima, 640);
  EXPECT_EQ(c.janela.pagina, "index.html");
  // 32 × 32 pixels × 4 bytes each, the fourth byte being alpha.
  ASSERT_EQ(c.janela.icone.size(), 4096u);
  EXPECT_EQ(c.janela.lado_do_icone, 32);
  EXPECT_EQ(c.janela.icone[3], 0) << "the corner is transparent";
  // Byte 3 of pixel (16, 16), counted row by row: its alpha.
  EXPECT_EQ(c.janela.icone[(16 * 32 + 16) * 4 + 3], 255) << "the middle is opaque";
  // The menu entry's icons are the same picture: at 32 pixels the window's bytes, larger the same shapes
  // (a corner, the middle, the ring, the ring's gap).
  EXPECT_TRUE(std::ranges::equal(icone_do_programa(32), c.janela.icone));
  std::vector<std::uint8_t> grande = icone_do_programa(256);
  ASSERT_EQ(grande.size(), 256u * 256 * 4);
  // Each point of the 256-pixel icon is compared with pixel (x/8, y/8) of the 32-pixel one; for
  // (132, 52) that is (16, 6), bytes 832 to 835.
  for (auto [x, y] : {std::pair{4, 4}, std::pair{132, 132}, std::pair{132, 52}, std::pair{204, 132}}) {
    std::size_t i = (static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4;
    // Same row-major RGBA offset as `i`, in the 32-pixel picture.
    std::size_t j = (static_cast<std::size_t>(y / 8) * 32 + static_cast<std::size_t>(x / 8)) * 4;
    EXPECT_EQ(std::vector(grande.begin() + i, grande.begin() + i + 4),
              std::vector(c.janela.icone.begin() + j, c.janela.icone.begin() + j + 4))
        << x << "," << y;
  }
#ifdef NDEBUG
  EXPECT_FALSE(c.pagina_de_desenvolvimento) << "the development page exists only in debug builds";
#endif
}

TEST_F(Configuracao, PoliticaSemOrigensDeFora) {
  EXPECT_EQ(c.politica, "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'");
}

TEST_F(Configuracao, AjustesDoAtualizador) {
  ASSERT_EQ(c.servicos.size(), 1u);
  const Json& atualizador = c.servicos.at("updater");
  std::vector<std::string> chaves;
  for (const auto& [chave, valor] : atualizador.items())
    chaves.push_back(chave);
  // The list must match exactly, so any key added to or dropped from the updater block fails here.
  EXPECT_EQ(chaves, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(atualizador["endpoints"].size(), 1u);
  EXPECT_EQ(atualizador["windows"], Json::parse(R"({"installMode":"passive"})"));
}

TEST_F(Configuracao, APaginaSoChamaConsultasInofensivasDoShell) {
  const shell::Permissoes& p = *c.permissoes;
  for (std::string_view permitido :
       {"app.nome", "app.versao", "janela.tamanho_interno", "janela.maximizada"}) {
    // A grant holds only for the window it names: the same query from another label is refused.
    EXPECT_TRUE(p.permite(permitido, "main", true)) << permitido;
    EXPECT_FALSE(p.permite(permitido, "outra", true)) << permitido;
  }
  for (std::string_view recusado :
       {"dialogo.mensagem", "dialogo.perguntar", "abridor.abrir", "atualizador.procurar",
        "atualizador.instalar", "janela.definir_titulo", "janela.fechar", "registro.escrever"}) {
    EXPECT_FALSE(p.permite(recusado, "main", true)) << recusado;
  }
  // Every grant is a query, none changes anything.
  for (const auto& [nome, concessoes] : p.concessoes()) {
    EXPECT_EQ(nome.find("definir"), std::string::npos) << nome;
    ASSERT_EQ(concessoes.size(), 1u);
    EXPECT_EQ(concessoes[0].janela, "main");
  }
}

TEST_F(Configuracao, AssetsBuscadosPelaChaveExata) {
  const shell::ProvedorDeAssets& assets = *c.assets;
  auto pagina = assets.buscar("/index.html");
  ASSERT_TRUE(pagina);
  std::string html(pagina->begin(), pagina->end());
  EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
  for (std::string_view errada :
       {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", "//index.html", ""}) {
    EXPECT_FALSE(assets.buscar(errada)) << errada;
  }
  // Every entry decompresses; keys are unique and begin with "/".
  std::set<std::string_view> chaves;
  for (const shell::AssetEmbutido& a : assets.listar()) {
    EXPECT_TRUE(chaves.insert(a.chave).second) << a.chave;
    EXPECT_EQ(a.chave.front(), '/');
    auto bytes = assets.buscar(a.chave);
    ASSERT_TRUE(bytes) << a.chave;
    EXPECT_EQ(bytes->size(), a.tamanho) << a.chave;
    // Compression may grow incompressible data a little; 64 bytes bounds that growth.
    EXPECT_LT(a.comprimido.size(), a.tamanho + 64) << a.chave;
  }
}

TEST_F(Configuracao, OHashDaPoliticaEODoScriptServido) {
  const shell::ProvedorDeAssets& assets = *c.assets;
  std::string_view chave = assets.chave_do_script();
  ASSERT_TRUE(chave.starts_with("/assets/")) << chave;
  // The page loads that very script, as a module.
  auto pagina = assets.buscar("/index.html");
  std::string html(pagina->begin(), pagina->end());
  EXPECT_NE(html.find("type=\"module\""), std::string::npos);
  // The page refers to the script without the key's leading slash.
  EXPECT_NE(html.find(std::string(chave.substr(1))), std::string::npos) << html;

  auto primeira = assets.buscar(chave);
  auto segunda = assets.buscar(chave);
  ASSERT_TRUE(primeira && segunda);
  EXPECT_EQ(*primeira, *segunda);
  // Equal contents in different buffers show that nothing is cached between look-ups.
  EXPECT_NE(primeira->data(), segunda->data()) << "each look-up decompresses into a buffer of its own";
  auto hashes = assets.hashes_de_politica("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0], hash_do_script(*primeira));
  EXPECT_EQ(hashes[0].size(), 53u);
  // A key that is no page gets the same single hash: the hash does not depend on the path.
  EXPECT_EQ(assets.hashes_de_politica("/nao-e-pagina.html"), hashes);
}

TEST_F(Configuracao, TodaRespostaLevaAPoliticaComOHash) {
  const shell::ProvedorDeAssets& assets = *c.assets;
  std::string hash = assets.hashes_de_politica("/index.html").at(0);
  for (const shell::AssetEmbutido& a : assets.listar()) {
    shell::CabecalhosDoAsset h = shell::cabecalhos_do_asset(assets, c.politica, a.chave);
    // Every asset's policy header is the base policy with a script source of just `'self'` and the
    // script's hash appended.
    EXPECT_EQ(h.politica, c.politica + "; script-src 'self' " + hash) << a.chave;
    EXPECT_NE(h.tipo, "application/octet-stream") << a.chave;
  }
  // The HTML page is served as HTML, not the octet-stream default.
  EXPECT_EQ(shell::cabecalhos_do_asset(assets, c.politica, "/index.html").tipo, "text/html");
}

TEST(LerVersao, SoMaiorMenorECorrecao) {
  // Only three plain numbers are accepted: two parts, four parts, pre-release or build suffixes,
  // leading zeros, a prefix, a sign or empty text all give no version.
  const std::pair<std::string_view, std::optional<atualizacao::Versao>> casos[] = {
      {"0.1.3", atualizacao::Versao{0, 1, 3, {}, {}}},
      {"10.20.30", atualizacao::Versao{10, 20, 30, {}, {}}},
      {"0.1", std::nullopt},
      {"0.1.3.4", std::nullopt},
      {"0.1.3-beta", std::nullopt},
      {"0.1.3+build.5", std::nullopt},
      {"0.01.3", std::nullopt},
      {"v0.1.3", std::nullopt},
      {"0.1.-3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [texto, esperado] : casos)
    EXPECT_EQ(ler_versao_do_pacote(texto), esperado) << texto;
}

}  // namespace
}  // namespace cvl::desktop
