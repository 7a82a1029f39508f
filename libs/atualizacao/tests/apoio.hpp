// Test support of the updater's tests: a fresh private folder and whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cvl::atualizacao::teste {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(const char* prefixo) {
    std::string modelo = std::string("/tmp/") + prefixo + "-XXXXXX";
    EXPECT_NE(::mkdtemp(modelo.data()), nullptr) << modelo;
    caminho_ = modelo;
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  ~PastaTemporaria() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  const std::filesystem::path& caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

inline std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace cvl::atualizacao::teste
