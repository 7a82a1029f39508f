// The program's built-in configuration: identity, the window `main`, the page's content security policy,
// the updater settings, the built-in front end, the window icon and the page's permissions. Nothing here is
// read from disk or the environment; `montar_configuracao` builds it once at start and it never changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/atualizacao/versao_semantica.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/shell/assets.hpp"
#include "cvl/shell/janela.hpp"
#include "cvl/shell/permissoes.hpp"

namespace cvl::desktop {

inline constexpr std::string_view kNomeDoProduto = "Corvalen";
inline constexpr std::string_view kIdentificador = "com.brantwick.corvalen";

struct PacoteDoAplicativo {
  std::string nome;
  atualizacao::Versao versao;  // major.minor.patch only
  std::string autores;
  std::string descricao;
  std::string nome_do_pacote;
};

// NOLINTNEXTLINE(bugprone-exception-escape): its implicit destructor runs Json's, whose teardown may allocate
struct ConfiguracaoDoAplicativo {
  std::string nome_do_produto;
  std::string versao;  // "0.1.3"
  std::string identificador;
  shell::ConfiguracaoDaJanela janela;
  std::string politica;
  // The front end's development server (debug builds only) and its build folder.
  std::optional<std::string> pagina_de_desenvolvimento;
  std::string pasta_do_front_end;
  std::vector<std::string> icones;
  // Settings by service name: one entry, "updater".
  Json servicos;
  PacoteDoAplicativo pacote;
  std::shared_ptr<const shell::ProvedorDeAssets> assets;
  std::shared_ptr<const shell::Permissoes> permissoes;

  // What the window needs of it, with the page's data folder and languages.
  shell::ConfiguracaoDoShell para_o_shell(std::optional<std::filesystem::path> pasta_de_dados_do_site,
                                          std::vector<std::string> idiomas) const;
};

// Builds the record around the built-in assets. It has no failure; a built-in text that did not parse
// would be a broken build and panics.
ConfiguracaoDoAplicativo montar_configuracao(shell::AssetsEmbutidos assets);

// "major.minor.patch" with no pre-release or build part; none for anything else.
std::optional<atualizacao::Versao> ler_versao_do_pacote(std::string_view texto);

// The window icon: 32 by 32 pixels, red, green, blue and alpha, 4,096 bytes of static data.
std::span<const std::uint8_t> icone_da_janela();

// The same picture `lado` pixels square (a multiple of 32), for the icons of the menu entry.
std::vector<std::uint8_t> icone_do_programa(int lado);

// The service commands the page of the window `main` may call: harmless queries only.
std::span<const std::string_view> comandos_concedidos();

// The front end built into this program (generated at build time from its dist/ folder).
shell::AssetsEmbutidos assets_do_front_end();

}  // namespace cvl::desktop
