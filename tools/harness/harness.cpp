// cvl-harness: runs the program's commands without a window.
//
// Input, one JSON object per line on stdin:  {"id": <any JSON>, "cmd": "<name>", "args": {...}}
// where a channel argument is written {"__cvl_canal": <number>}. Output, one compact JSON line per event on
// stdout, in the order the events happen:
//   {"id": <id>, "ok": <answer>}                 a call that succeeded
//   {"id": <id>, "err": <error record or text>}  a call that failed
//   {"canal": <n>, "indice": <i>, "msg": <m>}    message i (from 0) of channel n
// Calls run concurrently, as they do from the window. The program ends once its input has ended and every
// call has been answered. Lines it cannot read are reported on stderr and skipped.
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "cvl/shell/estado_gerenciado.hpp"
#include "cvl/shell/invocacao.hpp"
#include "despacho.hpp"
#include "estado.hpp"
#include "preparo.hpp"
#include "registros.hpp"

namespace {

using cvl::shell::Json;

// The harness's page: stdout, one line per event, written whole under one lock.
class PaginaDeLinhas final : public cvl::shell::Pagina {
 public:
  void responder(const Json& id, bool ok, std::string json) override {
    escrever("{\"id\":" + cvl::desktop::texto_json(id) + (ok ? ",\"ok\":" : ",\"err\":") + json + "}");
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
  void escrever(const std::string& corpo) {
    std::lock_guard lock(saida_);
    std::string linha = corpo + "\n";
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

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);

  auto estados = std::make_shared<cvl::shell::EstadoGerenciado>();
  estados->gerenciar(std::make_shared<cvl::desktop::Estado>(cvl::desktop::Estado::novo()));
  // The program's own setup step: the MCP server over the agent, its link registered as `ligacao` (the token
  // is only ever handed out by the command `configuracao_mcp`). Reports stay off in the harness.
  cvl::desktop::OpcoesDePreparo opcoes;
  opcoes.relatos = cvl::desktop::OpcoesDePreparo::Relatos::desligados;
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
    Json chamada = Json::parse(linha, nullptr, false);
    if (chamada.is_discarded() || !chamada.is_object()) {
      avisar(numero, "nao e um objeto JSON");
      continue;
    }
    auto cmd = chamada.find("cmd");
    if (!chamada.contains("id") || cmd == chamada.end() || !cmd->is_string()) {
      avisar(numero, "faltam \"id\" ou \"cmd\" (texto)");
      continue;
    }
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
