// What the report tests share: a private folder per test and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cvl/relato/relato.hpp"

namespace cvl::relato::teste {

// A fresh folder under the temporary folder, removed with everything in it at the end of the test.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "cvl-relato-XXXXXX").string();
    caminho_ = ::mkdtemp(modelo.data());
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  ~PastaTemporaria() {
    std::error_code e;
    std::filesystem::permissions(caminho_, std::filesystem::perms::owner_all, e);
    std::filesystem::remove_all(caminho_, e);
  }
  const std::filesystem::path& caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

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
