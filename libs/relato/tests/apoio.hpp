// What the report tests share: a private folder per test and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "cvl/relato/relato.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::relato::teste {

using ::cvl::teste::PastaTemporaria;

// The text of a failure ("message"), none for a success.
template <typename T>
std::optional<std::string> texto_da_falha(const Resultado<T>& r) {
  if (r) return std::nullopt;
  return std::string(r.error().mensagem());
}

inline std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

inline void gravar(const std::filesystem::path& arquivo, const std::string& texto) {
  std::ofstream(arquivo, std::ios::binary | std::ios::trunc) << texto;
}

// A window report with the required texts.
inline Relato relato_da_janela(std::string motivo) {
  Relato r;
  r.camada = "interface";
  r.classe = "Tela";
  r.metodo = "abrir";
  r.motivo = std::move(motivo);
  return r;
}

}  // namespace cvl::relato::teste
