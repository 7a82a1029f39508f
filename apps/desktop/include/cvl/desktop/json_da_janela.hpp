// The records that cross between the window and the backend, in their JSON forms: writers for every answer
// record (keys in their declared order, compact, invalid UTF-8 replaced) and readers for every argument
// record. A reader gives its value or the reason it could not read it, worded for the frame's argument
// error. Everything here is pure and may run on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cvl/core/database_ref.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/device/provedor.hpp"
#include "cvl/shell/invocacao.hpp"
#include "cvl/sqlite/registros.hpp"
#include "cvl/sqlite/registros_json.hpp"

namespace cvl::desktop {

using Json = shell::Json;

// The window's sort request, checked later by the command ("asc" or "desc").
struct OrdemBruta {
  std::string column;
  std::string direction;
};

// The writers of the window's records.

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD.
std::string texto_json(const Json& valor);

// {"code", "details", "origem"}.
Json serializar_erro(const Erro& erro);

// The records shared with the tools, in their one JSON form (cvl/sqlite/registros_json.hpp).
inline Json json_de(const DatabaseRef& ref) {
  return cvl::json_de<Json>(ref);
}
inline Json json_de(const sqlite::Cell& celula) {
  return sqlite::json_de<Json>(celula);
}
inline Json json_de(const sqlite::Column& coluna) {
  return sqlite::json_de<Json>(coluna);
}
inline Json json_de(const sqlite::Table& tabela) {
  return sqlite::json_de<Json>(tabela);
}
inline Json json_de(const sqlite::Page& pagina) {
  return sqlite::json_de<Json>(pagina);
}
Json json_de(const device::Device& aparelho);
Json json_de(const device::EtapaDeVarredura& etapa);

// The scan answer: one {"packageId", "databases": [{"ref", "name"}]} per application, in first-found order.
Json json_da_varredura(std::vector<DatabaseRef> bancos);

template <typename T>
Json json_de_lista(const std::vector<T>& itens) {
  Json lista = Json::array();
  for (const auto& item : itens)
    lista.push_back(json_de(item));
  return lista;
}

// The readers of the window's records.

template <typename T>
using Lido = std::expected<T, std::string>;

// Integers are read by their JSON kind: 5 is an integer, 5.0 is not.
[[nodiscard]] Lido<std::string> ler_texto(const Json& valor);
[[nodiscard]] Lido<std::uint64_t> ler_u64(const Json& valor);
[[nodiscard]] Lido<std::int64_t> ler_i64(const Json& valor);
// An object with the five keys (others ignored) or an array of exactly five values in declared order.
[[nodiscard]] Lido<DatabaseRef> ler_database_ref(const Json& valor);
[[nodiscard]] Lido<std::vector<DatabaseRef>> ler_lista_de_refs(const Json& valor);
// The variants tried in order: null, i64, any other number, string, {"blobBytes": u64}, {"int64": string}.
[[nodiscard]] Lido<sqlite::Cell> ler_celula(const Json& valor);
// An object with "column" and "direction", or an array of exactly those two strings.
[[nodiscard]] Lido<OrdemBruta> ler_ordem_bruta(const Json& valor);

}  // namespace cvl::desktop
