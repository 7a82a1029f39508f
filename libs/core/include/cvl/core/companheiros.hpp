// The companion files SQLite keeps beside a database file: its write-ahead log, the log's shared-memory index
// and its rollback journal, each named by the database's path and a suffix. The device scripts name the main
// file and each companion by one letter. In this order everywhere: the device's state line, a pull's files
// and every look at the companions of a file go through them as listed here. Constants only: safe on any
// thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace cvl {

// A file of a database: the suffix its name adds to the database's path, and its letter in the device
// scripts.
struct ArquivoDoBanco {
  std::string_view sufixo;
  char letra;
};

inline constexpr ArquivoDoBanco kPrincipal{"", 'm'};
inline constexpr std::array<ArquivoDoBanco, 3> kCompanheiros = {
    {{"-wal", 'w'}, {"-shm", 's'}, {"-journal", 'j'}}};
inline constexpr const ArquivoDoBanco& kWal = kCompanheiros[0];
inline constexpr const ArquivoDoBanco& kShm = kCompanheiros[1];
inline constexpr const ArquivoDoBanco& kJournal = kCompanheiros[2];

// The main file, then its companions in their order.
inline constexpr std::array<ArquivoDoBanco, kCompanheiros.size() + 1> kArquivosDoBanco = [] {
  std::array<ArquivoDoBanco, kCompanheiros.size() + 1> arquivos{kPrincipal};
  for (std::size_t i = 0; i < kCompanheiros.size(); ++i)
    arquivos[i + 1] = kCompanheiros[i];
  return arquivos;
}();

// The letters of `kArquivosDoBanco`, in its order.
inline constexpr std::array<char, kArquivosDoBanco.size()> kLetrasDosArquivos = [] {
  std::array<char, kArquivosDoBanco.size()> letras{};
  for (std::size_t i = 0; i < kArquivosDoBanco.size(); ++i)
    letras[i] = kArquivosDoBanco[i].letra;
  return letras;
}();

// Whether the file name `nome` ends in a companion's suffix.
constexpr bool eh_companheiro(std::string_view nome) {
  for (const auto& c : kCompanheiros) {
    if (nome.ends_with(c.sufixo)) return true;
  }
  return false;
}

}  // namespace cvl
