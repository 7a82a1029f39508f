// The program's window: one GTK 3 window holding a WebKitGTK web view that shows the built-in page, and the
// bridge between that page and the program's commands.
//
// The page is served from the built-in assets under "corvalen://localhost/", a scheme registered as secure
// and CORS-enabled, each answer carrying the page's content security policy. Nothing else loads: any other
// navigation, every new window and every link to elsewhere is refused. The page calls a command by posting
// {id, cmd, args} to the script message handler "cvl", which accepts messages only from our own page in the
// main frame; answers and channel messages go back through one ordered queue that the main thread drains,
// each handed to `window.__cvl_entregar(tipo, dados)` as arguments. Script dialogs show nothing: alert
// returns, confirm answers false.
//
// Threads: everything here runs on the GTK main thread, except `DialogoNativo::escolher`, which is for
// command tasks. No exception leaves a GTK or WebKit callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cvl/shell/assets.hpp"
#include "cvl/shell/dialogo.hpp"
#include "cvl/shell/estado_gerenciado.hpp"
#include "cvl/shell/invocacao.hpp"
#include "cvl/shell/permissoes.hpp"

namespace cvl::shell {

// The scheme and origin of the built-in page.
inline constexpr std::string_view kEsquema = "corvalen";
inline constexpr std::string_view kOrigem = "corvalen://localhost";

struct IdentidadeDoAplicativo {
  std::string nome;           // also the window's title
  std::string versao;         // "0.1.3"
  std::string identificador;  // "com.brantwick.corvalen"
};

struct ConfiguracaoDaJanela {
  std::string rotulo;  // "main"
  std::string titulo;
  int largura = 0;
  int altura = 0;
  int largura_minima = 0;
  int altura_minima = 0;
  // The window icon: `lado_do_icone` squared pixels, 4 bytes each (red, green, blue, alpha); static data.
  std::span<const std::uint8_t> icone;
  int lado_do_icone = 0;
  // The page shown at start, a key of the assets without its leading "/" ("index.html").
  std::string pagina;
  // A development server's page shown instead (debug builds only); its origin is then allowed too.
  std::optional<std::string> pagina_de_desenvolvimento;
};

struct ConfiguracaoDoShell {
  IdentidadeDoAplicativo identidade;
  ConfiguracaoDaJanela janela;
  // The page's policy before its script hashes ("default-src 'self'; ...").
  std::string politica;
  std::shared_ptr<const ProvedorDeAssets> assets;
  std::shared_ptr<const Permissoes> permissoes;
  // Where the page's own data (local storage) is kept across runs; none keeps it in memory only.
  std::optional<std::filesystem::path> pasta_de_dados_do_site;
  // The page's preferred languages (navigator.languages), most preferred first; empty leaves the default.
  std::vector<std::string> idiomas;
};

// The native open-file dialog of the window (GtkFileChooserNative), shown on the main thread for a command
// task that waits for it. Made before the window exists and registered as a service; a call made before the
// window exists, or after it has gone, answers none at once.
class DialogoNativo final : public DialogoDeArquivo {
 public:
  DialogoNativo() = default;
  DialogoNativo(const DialogoNativo&) = delete;
  DialogoNativo& operator=(const DialogoNativo&) = delete;

  std::optional<std::string> escolher(const PedidoDeArquivo& pedido) override;

  struct Espera;  // one waiting call

 private:
  friend class Aplicacao;
  // Main thread: the window the dialogs belong to, or null once it has gone (which releases every waiting
  // call with no answer).
  void anexar(void* janela_gtk);

  std::mutex mutex_;  // "dialogos"
  void* janela_ = nullptr;
  bool fechada_ = false;
  std::vector<std::shared_ptr<Espera>> pendentes_;
};

// The shell's application: the display connection, the window and its event loop.
class Aplicacao {
 public:
  // The setup step: called once on the main thread after the window exists; a failure (its "message" is the
  // display text) ends the program.
  using Preparo = std::function<Resultado<void>(Aplicacao&)>;

  Aplicacao(ConfiguracaoDoShell config, std::shared_ptr<EstadoGerenciado> estados, Despachante despachar,
            std::shared_ptr<DialogoNativo> dialogo);
  Aplicacao(const Aplicacao&) = delete;
  Aplicacao& operator=(const Aplicacao&) = delete;

  // Connects to the display; when there is none, fails (nothing else is done then) with the text of the
  // failure as "message".
  Resultado<void> construir();

  // Runs the event loop on the calling (main) thread. When the loop is ready it creates the window, then
  // runs `preparo`. Closing the window ends the process with exit code 0; a window that cannot be made or a
  // failing setup step is a fatal panic (exit code 101). Never returns.
  [[noreturn]] void rodar(Preparo preparo);

  EstadoGerenciado& estados() { return *estados_; }
  const ConfiguracaoDoShell& configuracao() const { return config_; }

  struct Nucleo;  // the GTK and WebKit side

 private:
  ConfiguracaoDoShell config_;
  std::shared_ptr<EstadoGerenciado> estados_;
  Despachante despachar_;
  std::shared_ptr<DialogoNativo> dialogo_;
  Nucleo* nucleo_ = nullptr;  // made by `rodar`, lives until the process ends
};

// A panic that ends the program: runs the panic hook with `texto` (which writes it to standard error and,
// once the reports are up, queues it), then ends the process with exit code 101.
[[noreturn]] void panico_fatal(const std::string& texto);

}  // namespace cvl::shell
