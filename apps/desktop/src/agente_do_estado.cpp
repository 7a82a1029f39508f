// The agent's tools over the shared state, each reaching a database through its working copy.
#include "agente_do_estado.hpp"

#include "copias.hpp"
#include "retratos.hpp"

namespace cvl::desktop {

AgenteDoEstado::AgenteDoEstado(const Estado& estado)
    : provedor_(estado.provedor),
      motor_(estado.motor),
      cache_de_snapshot_(estado.cache_de_snapshot),
      retratos_(estado.retratos),
      contexto_(estado.contexto),
      bancos_visiveis_(estado.bancos_visiveis) {}

Resultado<std::vector<mcp::GrupoDeBancos>> AgenteDoEstado::listar_bancos_visiveis() {
  std::vector<DatabaseRef> copia = *bancos_visiveis_->travar();
  return agrupar_por_aplicativo(std::move(copia));
}

Resultado<std::vector<sqlite::Table>> AgenteDoEstado::listar_tabelas_do_banco(const DatabaseRef& referencia) {
  const auto copia = CVL_TRY(copia_conferida(*provedor_, *cache_de_snapshot_, referencia, Uso::leitura));
  return motor_->abrir(copia.pasta);
}

Resultado<sqlite::Page> AgenteDoEstado::consultar_banco(const DatabaseRef& referencia,
                                                        const Instrucao& instrucao, std::uint64_t limite) {
  const auto copia = CVL_TRY(copia_conferida(*provedor_, *cache_de_snapshot_, referencia, Uso::leitura));
  return motor_->executar_leitura(
      copia.pasta, instrucao, sqlite::PedidoDePagina{.ordem = std::nullopt, .offset = 0, .limit = limite});
}

Resultado<std::uint64_t> AgenteDoEstado::escrever_no_banco(const DatabaseRef& referencia,
                                                           const Instrucao& instrucao) {
  // The folder's lock is held to the end: a second write waits here, so the copy never reads a working copy
  // that is being changed and always shows the state before every assistant write, and no other write of
  // this database tests or records its key meanwhile.
  const auto copia = CVL_TRY(copia_conferida(*provedor_, *cache_de_snapshot_, referencia, Uso::escrita));
  return escrever_com_retrato(*retratos_, copia.pasta, referencia, [&] {
    return concluir_escrita(*provedor_, *cache_de_snapshot_, referencia, copia,
                            motor_->executar_escrita(copia.pasta, instrucao));
  });
}

mcp::Contexto AgenteDoEstado::ler_contexto() {
  return *contexto_->travar();
}

}  // namespace cvl::desktop
