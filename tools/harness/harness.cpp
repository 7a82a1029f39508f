// cvl-harness: runs the program's commands without a window.
//
// Input, one JSON object per line on stdin:  {"id": <any JSON>, "cmd": "<name>", "args": {...}}
// where a channel argument is written {"__cvl_canal": <number>}. Output, one compact JSON line per event on
// stdout, in the order the events happen:
//   {"id": <id>, "ok": <answer>}                 a call that succeeded
//   {"id": <id>, "err": <error record or text>}  a call that failed
//   {"canal": <n>, "indice": <i>, "msg": <m>}    message i (from 0) of channel n
// Calls run concurrently, as they do from the window. The program ends once its input has ended and every
// call has been answered. A line it cannot run is answered with an `invalid_argument` error when its id
// can be read; otherwise it is reported on stderr and skipped. The options are the updater's
// (atualizacao_do_harness.hpp) and the report store's (relatos_do_harness.hpp).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "atualizacao_do_harness.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/prazo.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/desktop/despacho.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/desktop/preparo.hpp"
#include "cvl/shell/estado_gerenciado.hpp"
#include "cvl/shell/invocacao.hpp"
#include "linha_do_harness.hpp"
#include "relatos_do_harness.hpp"

namespace {

using cvl::shell::Json;

// The harness's page: stdout, one line per event, written whole under one lock.
class PaginaDeLinhas final : public cvl::shell::PaginaWeb {
 public:
  void responder(const Json& id, bool ok, std::string json) override {
    std::string linha = "{\"id\":" + cvl::desktop::texto_json(id);
    linha += ok ? ",\"ok\":" : ",\"err\":";
    linha += json;
    linha += '}';
    escrever(std::move(linha));
    std::lock_guard lock(mutex_);
    ++respondidas_;
    mudou_.notify_all();
  }

  void mensagem(std::uint64_t canal, std::uint64_t indice, std::string json) override {
    escrever("{\"canal\":" + std::to_string(canal) + ",\"indice\":" + std::to_string(indice) +
             ",\"msg\":" + json + "}");
  }

  void chamada_enviada() {
    std::lock_guard lock(mutex_);
    ++enviadas_;
  }

  void esperar_todas() {
    std::unique_lock lock(mutex_);
    mudou_.wait(lock, [this] { return respondidas_ == enviadas_; });
  }

 private:
  void escrever(std::string linha) {
    linha += '\n';
    std::lock_guard lock(saida_);
    std::fwrite(linha.data(), 1, linha.size(), stdout);
    std::fflush(stdout);
  }

  std::mutex saida_;
  std::mutex mutex_;
  std::condition_variable mudou_;
  std::uint64_t enviadas_ = 0;
  std::uint64_t respondidas_ = 0;
};

void avisar(std::size_t numero, const std::string& motivo) {
  std::cerr << "cvl-harness: linha " << numero << " ignorada: " << motivo << "\n";
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a test tool, ended by std::terminate on what escapes
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  // Tests shorten the statements' deadlines (the window's and the tools' alike) to this many milliseconds.
  if (const char* prazo = std::getenv("CVL_PRAZO_DAS_INSTRUCOES_MS")) {
    if (const auto ms = cvl::ler_decimal_u64(prazo)) {
      const auto duracao = std::chrono::milliseconds(static_cast<std::int64_t>(*ms));
      cvl::definir_prazos(cvl::Prazos{.janela = duracao, .ferramentas = duracao});
    }
  }
  std::string motivo;
  std::vector<char*> resto;
  auto loja = relatos_do_harness(argc, argv, resto, motivo);
  if (!loja) {
    std::cerr << "cvl-harness: " << motivo << "\n";
    return 2;
  }
  auto atualizador = servico_do_harness(static_cast<int>(resto.size()) - 1, resto.data(), motivo);
  if (!atualizador) {
    std::cerr << "cvl-harness: " << motivo << "\n";
    return 2;
  }
  auto estados = std::make_shared<cvl::shell::EstadoGerenciado>();
  cvl::desktop::registrar_estados(*estados, std::move(*atualizador));
  // The program's own setup step: the reports in the data folder (when there is one) with the harness's
  // store settings, and the MCP server over the agent, its link registered as `ligacao` (the token is only
  // ever handed out by the command `configuracao_mcp`).
  cvl::desktop::OpcoesDePreparo opcoes;
  if (!cvl::pasta_de_dados()) opcoes.relatos = cvl::desktop::OpcoesDePreparo::Relatos::desligados;
  opcoes.loja = *loja;
  opcoes.relatos_obrigatorios = false;
  if (auto preparado = cvl::desktop::preparar_aplicacao(*estados, opcoes); !preparado) {
    std::cerr << "cvl-harness: " << preparado.error() << "\n";
    return 1;
  }
  auto pagina = std::make_shared<PaginaDeLinhas>();

  std::string linha;
  std::size_t numero = 0;
  while (std::getline(std::cin, linha)) {
    ++numero;
    if (linha.find_first_not_of(" \t\r") == std::string::npos) continue;
    LinhaLida lida = ler_linha(linha);
    if (lida.falha) {
      if (!lida.id) {
        avisar(numero, *lida.falha);
        continue;
      }
      pagina->chamada_enviada();
      const auto erro = cvl::novo_erro(cvl::CodigoDeErro::invalid_argument, *lida.falha);
      pagina->responder(*lida.id, false, cvl::desktop::texto_json(cvl::desktop::serializar_erro(erro)));
      continue;
    }
    Json& chamada = lida.chamada;
    auto cmd = chamada.find("cmd");
    Json args = chamada.contains("args") ? chamada["args"] : Json::object();
    pagina->chamada_enviada();
    cvl::shell::invocar(
        cvl::desktop::despachar_comando,
        cvl::shell::Invocacao(cmd->get<std::string>(), std::move(args), estados, pagina, chamada["id"]));
  }
  pagina->esperar_todas();
  std::fflush(stdout);
  // Worker threads may still be winding down: leave without running static destructors under them.
  _exit(0);
}
