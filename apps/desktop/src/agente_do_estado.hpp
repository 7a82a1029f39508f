// `AgenteDoEstado`: the agent through which the server's tools reach the application state. It shares the
// provider, the engine, the working copies, the registry of before-agent copies, the window's context and its
// visible list with the commands, so the tools work on what the window works on.
//
// Before an assistant's first write to a database in this run, the agent takes a restorable copy of it (the
// before-agent copy), which it keeps, and records the database as written, only once that write reached the
// database's origin. Every operation that touches a working folder holds that folder's lock from getting the
// copy to the end of the write-back. Safe to call from any number of threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/mcp/agente.hpp"
#include "estado.hpp"

namespace cvl::desktop {

class AgenteDoEstado final : public mcp::Agente {
 public:
  // Shares the parts of `estado`; it may be dropped afterwards.
  explicit AgenteDoEstado(const Estado& estado);

  Resultado<std::vector<mcp::GrupoDeBancos>> listar_bancos_visiveis() override;
  Resultado<std::vector<sqlite::Table>> listar_tabelas_do_banco(const DatabaseRef& referencia) override;
  Resultado<sqlite::Page> consultar_banco(const DatabaseRef& referencia, const Instrucao& instrucao,
                                          std::uint64_t limite) override;
  Resultado<std::uint64_t> escrever_no_banco(const DatabaseRef& referencia,
                                             const Instrucao& instrucao) override;
  mcp::Contexto ler_contexto() override;

 private:
  std::shared_ptr<device::ProvedorComposto> provedor_;
  std::shared_ptr<sqlite::Motor> motor_;
  std::shared_ptr<CacheDeSnapshot> cache_de_snapshot_;
  std::shared_ptr<RegistroDeRetratos> retratos_;
  std::shared_ptr<Trava<Contexto>> contexto_;
  std::shared_ptr<Trava<std::vector<DatabaseRef>>> bancos_visiveis_;
};

}  // namespace cvl::desktop
