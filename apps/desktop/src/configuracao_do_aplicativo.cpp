// The program's built-in configuration: constants, the drawn window icon and the embedded front end.
#include "configuracao_do_aplicativo.hpp"

#include <array>

#include "cvl/atualizacao/atualizador.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/versao_do_programa.hpp"
#include "cvl/shell/servicos.hpp"

namespace cvl::desktop {
namespace {

// The side in pixels of the window icon, and the unit of the drawing's shapes: every measure in
// `desenhar_icone` is a count of 32nds of the side.
constexpr int kLado = 32;

// Four bytes per pixel, so 32 × 32 × 4 = 4,096 bytes.
constexpr std::size_t kBytesDoIcone = std::size_t{kLado} * kLado * 4;

// A rounded teal square with a white open ring, its shapes measured in 32nds of the side: at compile time
// for the window, and at the sizes of the menu entry's icons.
constexpr void desenhar_icone(int lado, std::span<std::uint8_t> p) {
  // Integer division, so a side of 64 gives e = 2, and every threshold below doubles with it.
  const int e = lado / kLado;  // the scale; the side is a multiple of 32
  for (int y = 0; y < lado; ++y) {
    for (int x = 0; x < lado; ++x) {
      // Coordinates doubled so the centre (15.5, 15.5 at 32) is whole.
      int dx = 2 * x - (lado - 1);
      int dy = 2 * y - (lado - 1);
      int canto_x = dx < 0 ? -dx : dx;
      int canto_y = dy < 0 ? -dy : dy;
      // The distance past the inner square of half-side 10 (doubled to 20): where both are
      // positive the pixel lies in a corner, kept only within a radius of 5 around that corner's
      // centre, which rounds the square.
      int fora_x = canto_x - 2 * 10 * e;
      int fora_y = canto_y - 2 * 10 * e;
      bool dentro =
          canto_x <= 2 * 15 * e && canto_y <= 2 * 15 * e &&
          (fora_x <= 0 || fora_y <= 0 || fora_x * fora_x + fora_y * fora_y <= 2 * 5 * 2 * 5 * e * e);
      int d2 = dx * dx + dy * dy;
      // Doubled coordinates make d2 four times the squared radius, so the ring spans radii 7 to
      // 11. The last test cuts out pixels right of 6 and within 8 vertically of the centre, which
      // opens the ring on its right.
      bool anel = d2 >= 4 * 7 * 7 * e * e && d2 <= 4 * 11 * 11 * e * e && !(dx > 6 * e && canto_y < 8 * e);
      std::size_t i =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(lado) + static_cast<std::size_t>(x)) * 4;
      // Outside pixels are never written, so the caller's buffer must start zeroed for them to get
      // alpha 0. Both callers zero it: `p{}` here and the sized vector in `icone_do_programa`.
      if (!dentro) continue;  // transparent
      p[i] = anel ? 255 : 0x1f;
      p[i + 1] = anel ? 255 : 0x6f;
      p[i + 2] = anel ? 255 : 0x78;
      p[i + 3] = 255;
    }
  }
}

constexpr std::array<std::uint8_t, kBytesDoIcone> desenhar_icone_da_janela() {
  std::array<std::uint8_t, kBytesDoIcone> p{};
  desenhar_icone(kLado, p);
  return p;
}

// Evaluated at compile time, so the pixels are static data and the span from `icone_da_janela`
// never dangles.
constexpr auto kIcone = desenhar_icone_da_janela();

constexpr std::array<std::string_view, 9> kConcedidos = {
    "app.identificador",
    "app.nome",
    "app.versao",
    "janela.em_foco",
    "janela.fator_de_escala",
    "janela.maximizada",
    "janela.tamanho_interno",
    "janela.titulo",
    "janela.visivel",
};

}  // namespace

std::span<const std::uint8_t> icone_da_janela() {
  return kIcone;
}

std::vector<std::uint8_t> icone_do_programa(int lado) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(lado) * static_cast<std::size_t>(lado) * 4);
  desenhar_icone(lado, p);
  return p;
}

std::span<const std::string_view> comandos_concedidos() {
  return kConcedidos;
}

std::optional<atualizacao::Versao> ler_versao_do_pacote(std::string_view texto) {
  std::optional<atualizacao::Versao> v = atualizacao::ler_versao(texto);
  // Only a plain major.minor.patch passes. For example, "0.1.3-beta" parses but has a pre-release
  // part, so the answer is none.
  if (!v || !v->pre_lancamento.empty() || !v->construcao.empty()) return std::nullopt;
  return v;
}

ConfiguracaoDoAplicativo montar_configuracao(shell::AssetsEmbutidos assets) {
  ConfiguracaoDoAplicativo c;
  c.nome_do_produto = std::string(kNomeDoProduto);
  c.versao = std::string(kVersaoDoPrograma);
  c.identificador = std::string(kIdentificador);

  c.janela.rotulo = "main";
  c.janela.titulo = c.nome_do_produto;
  c.janela.largura = 1280;
  c.janela.altura = 800;
  c.janela.largura_minima = 1024;
  c.janela.altura_minima = 640;
  c.janela.icone = icone_da_janela();
  c.janela.lado_do_icone = kLado;
  c.janela.pagina = "index.html";

  // The fonts are served with the page, so no outside origin is needed.
  c.politica = "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'";

#ifdef CVL_PAGINA_DE_DESENVOLVIMENTO
  c.pagina_de_desenvolvimento = CVL_PAGINA_DE_DESENVOLVIMENTO;
  c.janela.pagina_de_desenvolvimento = c.pagina_de_desenvolvimento;
#endif
  c.pasta_do_front_end = "../dist";
  c.icones = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
              "icons/icon.ico"};

  // The updater's settings are fixed when the build is configured (CVL_ATUALIZACAO_HOST,
  // CVL_ATUALIZACAO_CHAVE).
  atualizacao::Configuracao embutida = atualizacao::configuracao_embutida();
  // The updater entry holds one feed endpoint, its public key, and a passive install mode for
  // Windows.
  Json atualizador = Json::object();
  atualizador["endpoints"] = Json::array({embutida.feed});
  atualizador["pubkey"] = embutida.chave_publica;
  atualizador["windows"] = Json{{"installMode", "passive"}};
  c.servicos = Json{{"updater", std::move(atualizador)}};

  auto versao = ler_versao_do_pacote(c.versao);
  // The version is built in, so a bad one stops the program here instead of returning an error.
  if (!versao) panico("versao do programa invalida: " + c.versao);
  c.pacote = {c.nome_do_produto, *versao, "Brantwick", "Looks into and changes SQLite databases",
              "cvl-desktop"};

  c.assets = std::make_shared<const shell::ProvedorDeAssets>(assets);
  // Grants the listed commands from the service catalogue only to the window labelled "main".
  c.permissoes = std::make_shared<const shell::Permissoes>(shell::catalogo_de_servicos(),
                                                           comandos_concedidos(), c.janela.rotulo);
  return c;
}

// Copies the shared pointers, so the shell and this record share the same asset provider and
// permissions.
shell::ConfiguracaoDoShell ConfiguracaoDoAplicativo::para_o_shell(
    std::optional<std::filesystem::path> pasta_de_dados_do_site, std::vector<std::string> idiomas) const {
  shell::ConfiguracaoDoShell s;
  s.identidade = {nome_do_produto, versao, identificador};
  s.janela = janela;
  s.politica = politica;
  s.assets = assets;
  s.permissoes = permissoes;
  s.pasta_de_dados_do_site = std::move(pasta_de_dados_do_site);
  s.idiomas = std::move(idiomas);
  return s;
}

}  // namespace cvl::desktop
