// The device-side command texts, every outside value single-quoted.
#include "comando.hpp"

namespace cvl::device {

Resultado<std::string> palavra(std::string_view valor) {
  if (valor.find('\0') != std::string_view::npos) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument, "valor com byte nulo"));
  }
  std::string palavra = "'";
  for (char c : valor) {
    // Each quote closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An
    // empty value gives ''.
    if (c == '\'') {
      palavra += "'\\''";
    } else {
      palavra += c;
    }
  }
  palavra += '\'';
  return palavra;
}

Resultado<std::string> palavra_de_caminho(std::string_view caminho) {
  // "-x" becomes './-x'. Absolute paths and other relative paths stay as they are.
  if (caminho.starts_with('-')) return palavra("./" + std::string(caminho));
  return palavra(caminho);
}

Resultado<std::string> como_aplicativo_em_shell(std::string_view pacote, std::string_view script) {
  const std::string p = CVL_TRY(palavra(pacote));
  // Both values are quoted, so a NUL in either fails before any command text exists.
  const std::string s = CVL_TRY(palavra(script));
  return "run-as " + p + " sh -c " + s;
}

}  // namespace cvl::device
