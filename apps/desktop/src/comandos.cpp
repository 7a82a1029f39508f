// The database and device commands' bodies, each over a working copy taken under its folder's lock.
#include "comandos.hpp"

#include "copias.hpp"

namespace cvl::desktop {

// Checks the sort before the limit, so a request with both a bad direction and a bad limit reports
// the direction; the column name is not checked here and reaches the engine as given.
Resultado<sqlite::PedidoDePagina> validar_ordem_e_limite(std::uint64_t offset, std::uint64_t limit,
                                                         const std::optional<OrdemBruta>& ordem) {
  sqlite::PedidoDePagina pedido{.ordem = std::nullopt, .offset = offset, .limit = limit};
  if (ordem) {
    // The match is exact: "DESC" or "ascending" fails with `invalid_argument`, and the rejected
    // text goes under "direction".
    if (ordem->direction != "asc" && ordem->direction != "desc") {
      return std::unexpected(
          novo_erro(CodigoDeErro::invalid_argument).com_detalhe("direction", ordem->direction));
    }
    // Only "desc" sets descending, so {"column": "id", "direction": "asc"} gives ordem {id,
    // false}.
    pedido.ordem = sqlite::Ordem{.coluna = ordem->column, .descendente = ordem->direction == "desc"};
  }
  // Only the limit is validated; any offset passes through.
  CVL_TRY(validar_limite(limit));
  return pedido;
}

Resultado<Json> listar_aparelhos(Estado& estado) {
  // A device list fetched in advance, when `tomar` yields one, answers this call in place of
  // asking the provider; an error in either one propagates.
  auto antecipada = estado.aparelhos_antecipados->tomar();
  auto aparelhos = CVL_TRY(antecipada ? std::move(*antecipada) : estado.provedor->listar());
  return json_de_lista(aparelhos);
}

Resultado<Json> varrer_aparelho(Estado& estado, std::string_view aparelho,
                                const device::ProgressoDeVarredura& progresso) {
  // The device id is validated before any scan starts; a bad id ends the command without reaching
  // the provider.
  std::string id = CVL_TRY_ENTRADA(validar_aparelho(aparelho));
  auto bancos = CVL_TRY(estado.provedor->varrer(id, progresso));
  return json_da_varredura(std::move(bancos));
}

Resultado<Json> abrir_banco(Estado& estado, const DatabaseRef& ref) {
  auto copia = CVL_TRY(copia_de_trabalho(*estado.provedor, *estado.cache_de_snapshot, ref, Uso::leitura));
  auto tabelas = CVL_TRY(estado.motor->abrir(copia.pasta));
  return json_de_lista(tabelas);
}

Resultado<Json> abrir_arquivo(Estado& estado, const std::string& caminho) {
  // A local file has no device, so only the snapshot cache takes part in its copy, not the
  // provider.
  auto copia = CVL_TRY(copia_de_arquivo_local(*estado.cache_de_snapshot, caminho));
  auto tabelas = CVL_TRY(estado.motor->abrir(copia.pasta));
  return json_de_lista(tabelas);
}

Resultado<Json> consultar_tabela(Estado& estado, const DatabaseRef& ref, const std::string& tabela,
                                 std::uint64_t offset, std::uint64_t limit,
                                 const std::optional<OrdemBruta>& ordem) {
  // The page request is validated before the working copy is taken, so a bad sort or limit fails
  // without copying the database.
  auto pedido = CVL_TRY(validar_ordem_e_limite(offset, limit, ordem));
  auto copia = CVL_TRY(copia_de_trabalho(*estado.provedor, *estado.cache_de_snapshot, ref, Uso::leitura));
  auto pagina = CVL_TRY(estado.motor->ler_pagina(copia.pasta, tabela, pedido));
  return json_de(pagina);
}

Resultado<Json> executar_consulta(Estado& estado, const DatabaseRef& ref, const std::string& sql,
                                  std::uint64_t offset, std::uint64_t limit) {
  // The SQL is classified first because its kind picks the copy's use: read-only statements take
  // the copy for reading and any other statement for writing, before anything runs.
  Instrucao instrucao = CVL_TRY_ENTRADA(classificar_instrucao(sql));
  auto copia = CVL_TRY(copia_de_trabalho(*estado.provedor, *estado.cache_de_snapshot, ref,
                                         instrucao.somente_leitura ? Uso::leitura : Uso::escrita));
  if (instrucao.somente_leitura) {
    auto pedido = CVL_TRY(validar_ordem_e_limite(offset, limit, std::nullopt));
    auto pagina = CVL_TRY(estado.motor->executar_leitura(copia.pasta, instrucao, pedido));
    return json_de(pagina);
  }
  // `concluir_escrita` receives the engine's result together with the copy, so it is the one that
  // writes back to the origin; its count of changed rows is the answer.
  std::uint64_t alteradas = CVL_TRY(concluir_escrita(*estado.provedor, *estado.cache_de_snapshot, ref, copia,
                                                     estado.motor->executar_escrita(copia.pasta, instrucao)));
  // A write answers as an empty page whose total is the changed-row count: an UPDATE touching 3
  // rows gives columns [], rows [] and total 3.
  return json_de(sqlite::Page{.columns = {}, .rows = {}, .rowIds = {}, .total = alteradas, .elapsedMs = 0});
}

Resultado<Json> escrever_celula(Estado& estado, const DatabaseRef& ref, const std::string& tabela,
                                std::int64_t rowid, const std::string& coluna, const sqlite::Cell& valor,
                                const std::optional<sqlite::Cell>& anterior) {
  // The copy is taken for a cell edit, and `gravar_celula` gets both the new value and the
  // optional previous value.
  auto copia = CVL_TRY(copia_de_trabalho(*estado.provedor, *estado.cache_de_snapshot, ref, Uso::celula));
  CVL_TRY(gravar_celula(*estado.provedor, *estado.cache_de_snapshot, *estado.motor, ref, copia, tabela, rowid,
                        coluna, valor, anterior));
  return Json(nullptr);
}

}  // namespace cvl::desktop
