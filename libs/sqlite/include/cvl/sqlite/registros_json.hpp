// The JSON form of the boundary records (`DatabaseRef`, `Cell`, `Column`, `Table`, `Page`), written once for
// every JSON type of nlohmann's family: the window's answers use `nlohmann::ordered_json` and get the keys
// in the order written here (the declared order of each record); the MCP tools use `nlohmann::json`, which
// keeps them in ascending byte order. The value rules are the same for both. Pure; any thread.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cvl/core/database_ref.hpp"
#include "cvl/sqlite/registros.hpp"

namespace cvl {

// An empty object with room for `chaves` keys. nlohmann's ordered object is a vector of (const key, value)
// pairs, which it copies, value and all, each time it grows: a page's rows would be copied twice over.
template <typename J>
J objeto_json(std::size_t chaves) {
  J j = J::object();
  if constexpr (requires(typename J::object_t & o) { o.reserve(chaves); }) {
    j.template get_ref<typename J::object_t&>().reserve(chaves);
  }
  return j;
}

// {"deviceId", "packageId", "path", "sizeBytes", "sidecars"}.
template <typename J>
J json_de(const DatabaseRef& ref) {
  J j = objeto_json<J>(5);
  j["deviceId"] = ref.deviceId;
  j["packageId"] = ref.packageId;
  j["path"] = ref.path;
  j["sizeBytes"] = ref.sizeBytes;
  j["sidecars"] = ref.sidecars;
  return j;
}

}  // namespace cvl

namespace cvl::sqlite {

// null, a number, a text, {"blobBytes": n} or {"int64": "digits"}. A non-finite real is null; a finite one is
// written with a fraction or an exponent, so it reads back as a double.
template <typename J>
J json_de(const Cell& celula) {
  return std::visit(
      [](const auto& valor) -> J {
        using T = std::decay_t<decltype(valor)>;
        if constexpr (std::is_same_v<T, Null>) {
          return J(nullptr);
        } else if constexpr (std::is_same_v<T, double>) {
          return std::isfinite(valor) ? J(valor) : J(nullptr);
        } else if constexpr (std::is_same_v<T, Blob>) {
          J j = J::object();
          j["blobBytes"] = valor.bytes;
          return j;
        } else if constexpr (std::is_same_v<T, BigInt>) {
          J j = J::object();
          j["int64"] = valor.digits;
          return j;
        } else {
          return J(valor);
        }
      },
      celula);
}

// {"name", "type", "primaryKey"}.
template <typename J>
J json_de(const Column& coluna) {
  J j = objeto_json<J>(3);
  j["name"] = coluna.name;
  j["type"] = std::string(json_do_tipo(coluna.type));
  j["primaryKey"] = coluna.primaryKey;
  return j;
}

// Each item in its JSON form, in order.
template <typename J, typename T>
J json_de_lista(const std::vector<T>& itens) {
  J lista = J::array();
  lista.template get_ref<typename J::array_t&>().reserve(itens.size());
  for (const auto& item : itens)
    lista.push_back(json_de<J>(item));
  return lista;
}

// {"name", "rowCount", "columns"}.
template <typename J>
J json_de(const Table& tabela) {
  J j = objeto_json<J>(3);
  j["name"] = tabela.name;
  j["rowCount"] = tabela.rowCount;
  j["columns"] = json_de_lista<J>(tabela.columns);
  return j;
}

// {"columns", "rows", "rowIds", "total", "elapsedMs"}.
template <typename J>
J json_de(const Page& pagina) {
  J linhas = J::array();
  linhas.template get_ref<typename J::array_t&>().reserve(pagina.rows.size());
  for (const auto& linha : pagina.rows)
    linhas.push_back(json_de_lista<J>(linha));
  J j = objeto_json<J>(5);
  j["columns"] = json_de_lista<J>(pagina.columns);
  j["rows"] = std::move(linhas);
  j["rowIds"] = pagina.rowIds;
  j["total"] = pagina.total;
  j["elapsedMs"] = pagina.elapsedMs;
  return j;
}

}  // namespace cvl::sqlite
