// Test support: environment variables set for one test and put back as they were found.
#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace cvl::teste {

// Sets or removes environment variables; when it goes, every variable it touched gets its first value back
// (or is removed again when it had none). Not thread-safe, as the environment itself is not.
class VariaveisDeAmbiente {
 public:
  VariaveisDeAmbiente() = default;
  VariaveisDeAmbiente(const VariaveisDeAmbiente&) = delete;
  VariaveisDeAmbiente& operator=(const VariaveisDeAmbiente&) = delete;
  ~VariaveisDeAmbiente() {
    for (const auto& [nome, valor] : antigos_)
      aplicar(nome, valor);
  }

  // `valor` none removes the variable.
  void definir(const std::string& nome, const std::optional<std::string>& valor) {
    if (!antigos_.contains(nome)) {
      const char* v = ::getenv(nome.c_str());
      antigos_[nome] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    aplicar(nome, valor);
  }

 private:
  static void aplicar(const std::string& nome, const std::optional<std::string>& valor) {
    if (valor) {
      ::setenv(nome.c_str(), valor->c_str(), 1);
    } else {
      ::unsetenv(nome.c_str());
    }
  }

  std::map<std::string, std::optional<std::string>> antigos_;
};

}  // namespace cvl::teste
