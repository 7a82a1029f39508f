// An `Agente` for the server's tests: answers from fields the test sets and records what it was asked.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cvl/core/prazo.hpp"
#include "cvl/mcp/agente.hpp"

namespace cvl::mcp::teste {

inline DatabaseRef banco_do_aparelho(std::string aparelho, std::string pacote, std::string caminho,
                                     std::uint64_t bytes = 4096) {
  std::string wal = caminho + "-wal";
  return DatabaseRef{std::move(aparelho), std::move(pacote), std::move(caminho), bytes, {std::move(wal)}};
}

// Every override takes `mutex_`, so the worker thread running a tool and the test thread can share
// the public fields. `consultar_banco` does its waiting before taking the lock.
class AgenteFalso final : public Agente {
 public:
  Resultado<std::vector<GrupoDeBancos>> listar_bancos_visiveis() override {
    std::lock_guard trava(mutex_);
    // A set failure wins over the list; otherwise the visible references are grouped by
    // `agrupar_por_aplicativo`.
    if (falha_da_lista) return std::unexpected(*falha_da_lista);
    return agrupar_por_aplicativo(visiveis);
  }

  // Has no failure path: it records the reference and returns `tabelas` for whichever database is
  // asked.
  Resultado<std::vector<sqlite::Table>> listar_tabelas_do_banco(const DatabaseRef& referencia) override {
    std::lock_guard trava(mutex_);
    bancos_pedidos.push_back(referencia);
    return tabelas;
  }

  Resultado<sqlite::Page> consultar_banco(const DatabaseRef& referencia, const Instrucao& instrucao,
                                          std::uint64_t limite) override {
    // Records the duration of the execution limit in effect for this call, so a test can see the
    // deadline the server set.
    const LimiteDeExecucao execucao = limite_atual();
    duracao_vista = execucao.duracao.count();
    // Waits without the lock, so the test can poll `em_curso` and stop the request meanwhile. The
    // loop checks every 5 ms and gives up after 10 s.
    if (esperar_parada) {
      // Stands for a statement that runs until its call is stopped (at most 10 s).
      em_curso = true;
      const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!execucao.parada.stop_requested() && std::chrono::steady_clock::now() < fim)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      parada_vista = execucao.parada.stop_requested();
    }
    // The call is recorded even when `falha_da_operacao` then makes it fail.
    std::lock_guard trava(mutex_);
    bancos_pedidos.push_back(referencia);
    instrucoes.push_back(instrucao.sql);
    limites.push_back(limite);
    if (falha_da_operacao) return std::unexpected(*falha_da_operacao);
    return pagina;
  }

  Resultado<std::uint64_t> escrever_no_banco(const DatabaseRef& referencia,
                                             const Instrucao& instrucao) override {
    std::lock_guard trava(mutex_);
    bancos_pedidos.push_back(referencia);
    instrucoes.push_back(instrucao.sql);
    if (falha_da_operacao) return std::unexpected(*falha_da_operacao);
    return linhas_alteradas;
  }

  Contexto ler_contexto() override {
    std::lock_guard trava(mutex_);
    return contexto;
  }

  // Set by the test before the calls; read after them.
  std::vector<DatabaseRef> visiveis;
  std::optional<Erro> falha_da_lista;
  std::optional<Erro> falha_da_operacao;
  std::vector<sqlite::Table> tabelas;
  sqlite::Page pagina;
  std::uint64_t linhas_alteradas = 0;
  Contexto contexto;

  // Atomic because it is read or written outside `mutex_` while a call runs on another thread.
  std::atomic<bool> esperar_parada = false;

  std::atomic<bool> em_curso = false;
  std::atomic<bool> parada_vista = false;
  std::atomic<std::int64_t> duracao_vista = 0;
  // Guarded by `mutex_` during calls; the test reads these vectors only after the calls have
  // returned.
  std::vector<DatabaseRef> bancos_pedidos;
  std::vector<std::string> instrucoes;
  std::vector<std::uint64_t> limites;

 private:
  std::mutex mutex_;
};

}  // namespace cvl::mcp::teste
