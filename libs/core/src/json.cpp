// The checks and texts of reading JSON from outside: the nesting bound and the reader's failures.
#include "cvl/core/json.hpp"

namespace cvl {

// Scans without parsing. It tracks whether it is inside a string, skipping each escaped character,
// and counts open brackets. It returns the offset of the first bracket that goes past limite. For
// example, with limite 2, "[[[" gives 2. A stray closer never takes the depth below zero.
std::optional<std::size_t> aninhamento_excessivo(std::string_view json, std::size_t limite) {
  std::size_t profundidade = 0;
  bool em_texto = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (em_texto) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        em_texto = false;
      }
    } else if (c == '"') {
      em_texto = true;
    } else if (c == '[' || c == '{') {
      if (++profundidade > limite) return i;
    } else if ((c == ']' || c == '}') && profundidade > 0) {
      --profundidade;
    }
  }
  return std::nullopt;
}

std::string descrever(const FalhaDoJson& falha) {
  if (falha.tipo == FalhaDoJson::Tipo::aninhamento) {
    return "aninhamento acima de " + std::to_string(kProfundidadeMaximaDoJson) + " niveis no byte " +
           std::to_string(falha.byte);
  }
  return "JSON invalido no byte " + std::to_string(falha.byte);
}

namespace interno {

// Drops a leading "[tag] " from the reader's message, so "[tag] text" becomes "text". A message
// without that form is returned whole.
std::string texto_do_leitor(std::string_view what) {
  if (const auto fim = what.find("] "); what.starts_with('[') && fim != std::string_view::npos) {
    what.remove_prefix(fim + 2);
  }
  return std::string(what);
}

}  // namespace interno
}  // namespace cvl
