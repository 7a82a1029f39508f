// The bodies of the database and device commands, over the application state. Each gives the JSON answer or
// the `Erro` that the frame turns into the error record. They hold a working folder's lock from getting the
// copy to the end of the write-back. Called from command tasks, any number at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cvl/core/erro.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/desktop/json_da_janela.hpp"
#include "cvl/device/provedor.hpp"
#include "cvl/sqlite/motor.hpp"
#include "estado.hpp"

namespace cvl::desktop {

// The engine's page request from the window's offset, limit and optional sort.
Resultado<sqlite::PedidoDePagina> validar_ordem_e_limite(std::uint64_t offset, std::uint64_t limit,
                                                         const std::optional<OrdemBruta>& ordem);

Resultado<Json> listar_aparelhos(Estado& estado);
Resultado<Json> varrer_aparelho(Estado& estado, std::string_view aparelho,
                                const device::ProgressoDeVarredura& progresso);
Resultado<Json> abrir_banco(Estado& estado, const DatabaseRef& ref);
Resultado<Json> abrir_arquivo(Estado& estado, const std::string& caminho);
Resultado<Json> consultar_tabela(Estado& estado, const DatabaseRef& ref, const std::string& tabela,
                                 std::uint64_t offset, std::uint64_t limit,
                                 const std::optional<OrdemBruta>& ordem);
Resultado<Json> executar_consulta(Estado& estado, const DatabaseRef& ref, const std::string& sql,
                                  std::uint64_t offset, std::uint64_t limit);
Resultado<Json> escrever_celula(Estado& estado, const DatabaseRef& ref, const std::string& tabela,
                                std::int64_t rowid, const std::string& coluna, const sqlite::Cell& valor,
                                const std::optional<sqlite::Cell>& anterior);

}  // namespace cvl::desktop
