// The JSON writers and readers of the window's records.
#include "cvl/desktop/json_da_janela.hpp"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

#include "cvl/core/regras.hpp"
#include "cvl/device/saida_do_adb.hpp"

namespace cvl::desktop {
namespace {

// Inherits each lambda's call operator into one overload set, so std::visit picks the lambda by
// the alternative's type; the deduction guide below lets it be built straight from lambdas.
template <class... F>
struct Visitante : F... {
  using F::operator()...;
};
template <class... F>
Visitante(F...) -> Visitante<F...>;

// How the reader names an unexpected value in its messages.
std::string descrever(const Json& valor) {
  // Examples: the string abc gives string "abc" (quoted by the dump), 5 gives integer `5`, 1.5
  // gives floating point `1.5`; objects and any other kind fall to "map".
  switch (valor.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", valor.get<bool>());
    case Json::value_t::string:
      return "string " + texto_json(valor);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", texto_json(valor));
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", texto_json(valor));
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::unexpected<std::string> tipo_invalido(const Json& valor, std::string_view esperado) {
  // Example: reading 5 as text gives "invalid type: integer `5`, expected a string".
  return std::unexpected(fmt::format("invalid type: {}, expected {}", descrever(valor), esperado));
}

// Reads the fields of a record given as an object (by key, all required) or as an array (by position, exact
// length); `ler_campo(i, valor)` reads field i and gives its failure text, or "" on success.
template <typename LerCampo>
std::expected<void, std::string> ler_campos(const Json& valor, std::string_view nome,
                                            std::initializer_list<std::string_view> campos,
                                            LerCampo&& ler_campo) {
  // Fields are read in the order of `campos`, which fixes each index i; extra keys are ignored and
  // the first missing or failing field ends the read.
  if (valor.is_object()) {
    std::size_t i = 0;
    for (std::string_view campo : campos) {
      auto it = valor.find(campo);
      if (it == valor.end()) return std::unexpected(fmt::format("missing field `{}`", campo));
      if (std::string erro = ler_campo(i++, *it); !erro.empty()) return std::unexpected(std::move(erro));
    }
    return {};
  }
  if (valor.is_array()) {
    // Example: a 3-item array for the 5-field DatabaseRef gives "invalid length 3, expected struct
    // DatabaseRef with 5 elements".
    if (valor.size() != campos.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                         valor.size(), nome, campos.size()));
    }
    for (std::size_t i = 0; i < campos.size(); ++i) {
      if (std::string erro = ler_campo(i, valor[i]); !erro.empty()) return std::unexpected(std::move(erro));
    }
    return {};
  }
  return std::unexpected(fmt::format("invalid type: {}, expected struct {}", descrever(valor), nome));
}

// Stores a successful reading into `destino`; gives the failure text, or "".
template <typename T>
std::string guardar(Lido<T> leitura, T& destino) {
  // On failure `destino` is left untouched.
  if (!leitura) return std::move(leitura).error();
  destino = std::move(*leitura);
  return {};
}

}  // namespace

std::string texto_json(const Json& valor) {
  // Indent -1 gives a compact one-line dump; the replace handler writes invalid UTF-8 inside
  // strings as U+FFFD instead of throwing.
  return valor.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json serializar_erro(const Erro& erro) {
  Json details = Json::object();
  for (const auto& [chave, texto] : erro.details)
    details[chave] = texto;  // std::map: byte order of keys
  Json registro = Json::object();
  // The error code travels as its name, beside the details and the origin.
  registro["code"] = std::string(nome_do_codigo(erro.code));
  registro["details"] = std::move(details);
  registro["origem"] = erro.origem;
  return registro;
}

Json json_de(const device::Device& aparelho) {
  Json j = Json::object();
  j["id"] = aparelho.id;
  j["model"] = aparelho.model;
  j["brand"] = aparelho.brand;
  j["state"] = std::string(device::nome_do_estado(aparelho.state));
  j["platform"] = std::string(device::nome_da_plataforma(aparelho.platform));
  return j;
}

Json json_de(const device::EtapaDeVarredura& etapa) {
  Json j = Json::object();
  // "kind" tells the two steps apart: "starting" carries the database count, "package" the package
  // id with its index and total.
  std::visit(Visitante{
                 [&](const device::VarreduraIniciada& e) {
                   j["kind"] = "starting";
                   j["databases"] = e.databases;
                 },
                 [&](const device::PacoteVarrido& e) {
                   j["kind"] = "package";
                   j["packageId"] = e.packageId;
                   j["index"] = e.index;
                   j["total"] = e.total;
                 },
             },
             etapa);
  return j;
}

Json json_da_varredura(std::vector<DatabaseRef> bancos) {
  Json aplicativos = Json::array();
  // One entry per package, each of its databases carrying its full ref and the file name taken
  // from its path.
  for (auto& [pacote, refs] : agrupar_por_aplicativo(std::move(bancos))) {
    Json lista = Json::array();
    for (const auto& ref : refs) {
      Json banco = Json::object();
      banco["ref"] = json_de(ref);
      banco["name"] = std::string(device::nome_do_arquivo(ref.path));
      lista.push_back(std::move(banco));
    }
    Json aplicativo = Json::object();
    aplicativo["packageId"] = pacote;
    aplicativo["databases"] = std::move(lista);
    aplicativos.push_back(std::move(aplicativo));
  }
  return aplicativos;
}

Lido<std::string> ler_texto(const Json& valor) {
  if (!valor.is_string()) return tipo_invalido(valor, "a string");
  return valor.get<std::string>();
}

Lido<std::uint64_t> ler_u64(const Json& valor) {
  // The JSON library stores non-negative integers as unsigned, so only negatives reach the next
  // branch, e.g. -1 gives "invalid value: integer `-1`, expected u64"; floats fall to the type
  // error.
  if (valor.is_number_unsigned()) return valor.get<std::uint64_t>();
  if (valor.is_number_integer()) {
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u64", valor.get<std::int64_t>()));
  }
  return tipo_invalido(valor, "u64");
}

Lido<std::int64_t> ler_i64(const Json& valor) {
  if (valor.is_number_unsigned()) {
    auto n = valor.get<std::uint64_t>();
    // Example: 9223372036854775808 is unsigned but one above the i64 maximum, so it is refused
    // with its value.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", n));
    }
    return static_cast<std::int64_t>(n);
  }
  if (valor.is_number_integer()) return valor.get<std::int64_t>();
  return tipo_invalido(valor, "i64");
}

namespace {

// A sequence whose every item `ler_item` reads; the first item that fails gives the failure.
template <typename LerItem>
auto ler_lista(const Json& valor, LerItem&& ler_item)
    -> Lido<std::vector<typename std::invoke_result_t<LerItem&, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<LerItem&, const Json&>::value_type;
  // The first failing item ends the read; no partial list is returned.
  if (!valor.is_array()) return tipo_invalido(valor, "a sequence");
  std::vector<T> itens;
  for (const auto& item : valor) {
    auto lido = ler_item(item);
    if (!lido) return std::unexpected(std::move(lido).error());
    itens.push_back(std::move(*lido));
  }
  return itens;
}

}  // namespace

Lido<DatabaseRef> ler_database_ref(const Json& valor) {
  // Filled field by field through `guardar`; on any failure this partly filled ref is discarded.
  DatabaseRef ref;
  auto lido = ler_campos(valor, "DatabaseRef", {"deviceId", "packageId", "path", "sizeBytes", "sidecars"},
                         [&](std::size_t i, const Json& campo) -> std::string {
                           switch (i) {
                             case 0:
                               return guardar(ler_texto(campo), ref.deviceId);
                             case 1:
                               return guardar(ler_texto(campo), ref.packageId);
                             case 2:
                               return guardar(ler_texto(campo), ref.path);
                             case 3:
                               return guardar(ler_u64(campo), ref.sizeBytes);
                             default:
                               // Index 4 is "sidecars", a sequence of strings.
                               return guardar(ler_lista(campo, ler_texto), ref.sidecars);
                           }
                         });
  if (!lido) return std::unexpected(std::move(lido).error());
  return ref;
}

Lido<std::vector<DatabaseRef>> ler_lista_de_refs(const Json& valor) {
  return ler_lista(valor, ler_database_ref);
}

Lido<sqlite::Cell> ler_celula(const Json& valor) {
  if (valor.is_null()) return sqlite::Cell(sqlite::Null{});
  // An integer that fits i64 becomes an integer cell; any other number, such as 1.5 or an unsigned
  // above the i64 maximum, becomes a double.
  if (valor.is_number()) {
    if (auto n = ler_i64(valor)) return sqlite::Cell(*n);
    return sqlite::Cell(valor.get<double>());
  }
  if (valor.is_string()) return sqlite::Cell(valor.get<std::string>());
  if (valor.is_object()) {
    // {"blobBytes": n} with unsigned n becomes a Blob of that size, checked before {"int64":
    // "text"}, which keeps the number as text; an object with both keys becomes a Blob, and
    // booleans, arrays and other objects fail.
    if (auto it = valor.find("blobBytes"); it != valor.end() && it->is_number_unsigned()) {
      return sqlite::Cell(sqlite::Blob{it->get<std::uint64_t>()});
    }
    if (auto it = valor.find("int64"); it != valor.end() && it->is_string()) {
      return sqlite::Cell(sqlite::BigInt{it->get<std::string>()});
    }
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum Cell"));
}

Lido<OrdemBruta> ler_ordem_bruta(const Json& valor) {
  OrdemBruta ordem;
  auto lido = ler_campos(valor, "OrdemBruta", {"column", "direction"},
                         [&](std::size_t i, const Json& campo) -> std::string {
                           // Both fields are strings; index 0 fills the column, index 1 the
                           // direction.
                           return guardar(ler_texto(campo), i == 0 ? ordem.column : ordem.direction);
                         });
  if (!lido) return std::unexpected(std::move(lido).error());
  return ordem;
}

}  // namespace cvl::desktop
