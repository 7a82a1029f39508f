// Test support of the updater's tests: a fresh private folder and whole-file reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::atualizacao::teste {

using ::cvl::teste::PastaTemporaria;

inline std::string ler(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace cvl::atualizacao::teste
