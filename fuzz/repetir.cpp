// Runs a fuzz target once on each file given, or found under a folder given, in name order: the corpora of
// the tree replayed under ctest by builds without libFuzzer, so an input that once found a fault keeps being
// run.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "alvo.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> arquivos;
  for (int i = 1; i < argc; ++i) {
    const fs::path caminho = argv[i];
    if (!fs::is_directory(caminho)) {
      arquivos.push_back(caminho);
      continue;
    }
    for (const auto& entrada : fs::recursive_directory_iterator(caminho)) {
      if (entrada.is_regular_file()) arquivos.push_back(entrada.path());
    }
  }
  std::sort(arquivos.begin(), arquivos.end());
  if (arquivos.empty()) {
    std::cerr << "nenhuma entrada para repetir\n";
    return 1;
  }
  for (const auto& arquivo : arquivos) {
    std::ifstream entrada(arquivo, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(entrada)), std::istreambuf_iterator<char>());
    if (!entrada.good() && !entrada.eof()) {
      std::cerr << arquivo << ": nao foi possivel ler\n";
      return 1;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::cout << arquivos.size() << " entradas repetidas\n";
  return 0;
}
