// The report record's JSON form and its strict reading.
#include "cvl/relato/relato.hpp"

#include <limits>
#include <set>

#include "arquivos.hpp"
#include "cvl/core/arquivo.hpp"
#include "cvl/core/json.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::relato {
namespace {

using Tipo = Json::value_t;

bool eh_texto_ou_nulo(const Json& v) {
  return v.is_string() || v.is_null();
}

// A report that cannot be read, with the reason.
std::unexpected<Erro> invalido(std::string motivo,
                               std::source_location onde = std::source_location::current()) {
  return std::unexpected(novo_erro(CodigoDeErro::invalid_argument, std::move(motivo), onde));
}

}  // namespace

// Every key is always written, absent optionals as null, so relato_de_json reads back what this
// produces.
Json json_de(const Relato& r) {
  Json pilha = Json::array();
  for (const auto& linha : r.pilha)
    pilha.push_back(linha);
  auto texto_ou_nulo = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  return Json{{"id", r.id},
              {"quandoMs", r.quandoMs},
              {"versao", r.versao},
              {"sistema", r.sistema},
              {"camada", r.camada},
              {"classe", r.classe},
              {"metodo", r.metodo},
              {"motivo", r.motivo},
              {"codigo", texto_ou_nulo(r.codigo)},
              {"local", texto_ou_nulo(r.local)},
              {"pilha", std::move(pilha)},
              {"fatal", r.fatal}};
}

std::string linha_de(const Relato& relato) {
  // Indent -1 writes one compact line, as the queue file holds one report per line; ensure_ascii
  // false keeps UTF-8 as is, and the replace handler substitutes invalid UTF-8 instead of
  // throwing.
  return json_de(relato).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Strict reading: camada, classe, metodo and motivo must be present strings; optional keys may be
// absent, but a present key of the wrong type rejects the whole report. Keys not named here are
// ignored.
Resultado<Relato> relato_de_json(const Json& valor) {
  if (!valor.is_object()) return invalido("o relato nao e um objeto");
  Relato r;
  // Returns the failure message, or nullopt when the key was read or was allowed to be missing.
  auto texto = [&](const char* chave, std::string& destino, bool obrigatorio) -> std::optional<std::string> {
    auto it = valor.find(chave);
    if (it == valor.end()) {
      if (obrigatorio) return std::string("falta a chave ") + chave;
      return std::nullopt;
    }
    if (!it->is_string()) return std::string("a chave ") + chave + " nao e texto";
    destino = it->get<std::string>();
    return std::nullopt;
  };
  // The first failing key in this order is the one reported.
  for (auto [chave, destino, obrigatorio] : {std::tuple<const char*, std::string*, bool>{"id", &r.id, false},
                                             {"versao", &r.versao, false},
                                             {"sistema", &r.sistema, false},
                                             {"camada", &r.camada, true},
                                             {"classe", &r.classe, true},
                                             {"metodo", &r.metodo, true},
                                             {"motivo", &r.motivo, true}}) {
    if (auto falha = texto(chave, *destino, obrigatorio)) return invalido(*falha);
  }
  // The JSON library stores non-negative integers as unsigned and negative ones as signed: 5 is
  // taken, -5 and 1.5 are refused, and an absent key keeps the default.
  if (auto it = valor.find("quandoMs"); it != valor.end()) {
    if (it->is_number_unsigned()) {
      r.quandoMs = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      r.quandoMs = static_cast<std::uint64_t>(it->get<std::int64_t>());
    } else {
      return invalido("a chave quandoMs nao e um inteiro nao negativo");
    }
  }
  for (auto [chave, destino] :
       {std::pair<const char*, std::optional<std::string>*>{"codigo", &r.codigo}, {"local", &r.local}}) {
    auto it = valor.find(chave);
    if (it == valor.end()) continue;
    if (!eh_texto_ou_nulo(*it)) return invalido(std::string("a chave ") + chave + " nao e texto nem null");
    // A null leaves the optional empty, as json_de writes it.
    if (it->is_string()) *destino = it->get<std::string>();
  }
  if (auto it = valor.find("pilha"); it != valor.end()) {
    if (!it->is_array()) return invalido("a chave pilha nao e uma lista");
    for (const auto& linha : *it) {
      if (!linha.is_string()) return invalido("a chave pilha tem um item que nao e texto");
      r.pilha.push_back(linha.get<std::string>());
    }
  }
  if (auto it = valor.find("fatal"); it != valor.end()) {
    if (!it->is_boolean()) return invalido("a chave fatal nao e booleana");
    r.fatal = it->get<bool>();
  }
  return r;
}

// Any unreadable line yields nullopt: bad UTF-8, bad JSON, a repeated outer key such as
// {"motivo":"a","motivo":"b"}, or a failed strict read.
std::optional<Relato> ler_linha(std::string_view linha) {
  if (!eh_utf8_valido(linha)) return std::nullopt;
  // The parser keeps the last of two equal keys; the callback sees every key of the outer object first.
  bool repetida = false;
  std::set<std::string, std::less<>> chaves;
  Json::parser_callback_t vigia = [&](int profundidade, Json::parse_event_t evento, Json& valor) {
    // Keys of nested objects arrive at greater depths and may repeat freely.
    if (evento == Json::parse_event_t::key && profundidade == 1 &&
        !chaves.insert(valor.get<std::string>()).second) {
      repetida = true;
    }
    // Returning true keeps every parsed value.
    return true;
  };
  auto valor = ler_json<Json>(linha, vigia);
  if (!valor || repetida) return std::nullopt;
  auto relato = relato_de_json(*valor);
  if (!relato) return std::nullopt;
  return std::move(*relato);
}

// No size cap is applied; a missing or refused file gives an empty list, and a torn or invalid
// line is skipped alone, so the lines around it still load.
std::vector<Relato> ler_fila(const std::filesystem::path& arquivo) {
  std::vector<Relato> relatos;
  // A queue file is ours: a link planted in its place is not read through.
  auto texto = ler_arquivo_comum(arquivo, std::numeric_limits<std::size_t>::max(), SeLigacao::recusar);
  if (!texto) return relatos;
  for (std::string_view linha : linhas(*texto)) {
    if (auto relato = ler_linha(linha)) relatos.push_back(std::move(*relato));
  }
  return relatos;
}

}  // namespace cvl::relato
