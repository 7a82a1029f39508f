// The command harness as a child process, for the integration tests: one call line in, one output line
// out at a time. Not thread-safe; one test drives one harness.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/teste/processo_de_linhas.hpp"

namespace cvl::teste {

using Json = nlohmann::ordered_json;

// One call line, {"id", "cmd", "args"}.
inline Json chamada(const Json& id, std::string_view cmd, Json args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

// This build's cvl-harness.
class Harness : public ProcessoDeLinhas {
 public:
  // `prefixo`: a program that runs the harness (setpriv); `ambiente`: variables set (or, empty, removed).
  Harness(const std::map<std::string, std::string>& ambiente, std::vector<std::string> prefixo = {})
      : ProcessoDeLinhas(CVL_HARNESS, {}, ambiente, std::move(prefixo)) {}

  using ProcessoDeLinhas::enviar;
  void enviar(const Json& id, std::string_view cmd, Json args) { enviar(chamada(id, cmd, std::move(args))); }
};

// The source line in "origem" changes with every edit; the tests compare the rest of the record as text.
inline std::string sem_origem(const std::string& linha) {
  static const std::regex origem(R"("origem":"[^"]*:[0-9]+")");
  return std::regex_replace(linha, origem, R"("origem":"*")");
}

}  // namespace cvl::teste
