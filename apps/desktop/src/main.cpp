// The program's entry point: `run` builds the state and the configuration, connects to the display and hands
// the main thread to the window's event loop for good.
//
// Start-up, in this order: the application state `Estado` and the shell's services are registered; the
// window's first device list starts on a thread of its own; the configuration is built on a thread of its
// own with an 8 MiB stack, joined at once; the shell connects to the display; the event loop runs. When the
// loop is ready the window `main` is made and then the setup step `preparar_aplicacao` runs on the main
// thread. Every fatal start-up failure prints its text on standard error and ends the process with exit
// code 101; closing the window ends it with 0 (through `_exit`, so no static destructor runs under live
// threads).
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "configuracao_do_aplicativo.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/desktop/despacho.hpp"
#include "cvl/desktop/preparo.hpp"
#include "cvl/shell/idiomas.hpp"
#include "cvl/shell/janela.hpp"
#include "estado.hpp"

namespace cvl::desktop {
namespace {

// Descriptors the process was started with must not reach the programs it starts.
void fechar_ao_executar_herdados() {
  DIR* pasta = opendir("/proc/self/fd");
  if (pasta == nullptr) return;
  int propria = dirfd(pasta);
  while (dirent* entrada = readdir(pasta)) {
    int fd = std::atoi(entrada->d_name);
    if (fd <= STDERR_FILENO || fd == propria) continue;
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(pasta);
}

struct SlotDaConfiguracao {
  shell::AssetsEmbutidos assets;
  std::optional<ConfiguracaoDoAplicativo> configuracao;
  std::optional<std::string> panico;
};

ConfiguracaoDoAplicativo construir_configuracao(shell::AssetsEmbutidos assets) {
  SlotDaConfiguracao slot{assets, std::nullopt, std::nullopt};
  pthread_attr_t atributos;
  pthread_attr_init(&atributos);
  pthread_attr_setstacksize(&atributos, std::size_t{8} * 1024 * 1024);
  pthread_t linha;
  int erro = pthread_create(
      &linha, &atributos,
      [](void* dados) -> void* {
        auto* s = static_cast<SlotDaConfiguracao*>(dados);
        pthread_setname_np(pthread_self(), "cvl-configuracao");
        s->panico = rodar_protegido([&] { s->configuracao = montar_configuracao(s->assets); });
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&atributos);
  if (erro != 0)
    shell::panico_fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(erro)));
  pthread_join(linha, nullptr);
  if (slot.panico) {
    std::fprintf(stderr, "corvalen: the configuration panicked during creation: %s\n", slot.panico->c_str());
    std::fflush(nullptr);
    _exit(101);
  }
  return std::move(*slot.configuracao);
}

}  // namespace

[[noreturn]] void run() {
  std::signal(SIGPIPE, SIG_IGN);
  fechar_ao_executar_herdados();

  auto estados = std::make_shared<shell::EstadoGerenciado>();
  registrar_estados(*estados, atualizacao::servico_do_programa());
  // The window's first device list runs while the display, the window and the page start.
  if (auto estado = estados->buscar<Estado>()) estado->aparelhos_antecipados->comecar(estado->provedor);
  auto dialogo = std::make_shared<shell::DialogoNativo>();
  estados->gerenciar<shell::DialogoDeArquivo>(dialogo);

  ConfiguracaoDoAplicativo configuracao = construir_configuracao(assets_do_front_end());

  // The page's local storage lives in the data folder too; without one, setup fails anyway.
  auto dados = pasta_de_dados_do_aplicativo();
  shell::Aplicacao app(
      configuracao.para_o_shell(dados ? std::optional(*dados) : std::nullopt, shell::idiomas_preferidos()),
      estados, despachar_comando, dialogo);
  if (auto conectado = app.construir(); !conectado) {
    shell::panico_fatal("error while running the Corvalen application: " +
                        std::string(conectado.error().mensagem()));
  }
  app.rodar([](shell::Aplicacao& a) -> Resultado<void> {
    if (auto preparado = preparar_aplicacao(a.estados()); !preparado) {
      return std::unexpected(novo_erro(CodigoDeErro::permission_denied, std::move(preparado).error()));
    }
    return {};
  });
}

}  // namespace cvl::desktop

int main() {
  cvl::desktop::run();
}
