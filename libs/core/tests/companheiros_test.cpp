/*
 * Checks the fixed order of the database file suffixes and the test for a companion name. A name
 * counts only when it ends in one of the three exact suffixes: case matters, and extra characters
 * after the suffix disqualify it.
 */
#include "cvl/core/companheiros.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cvl {
namespace {

TEST(Companheiros, TheMainFileComesFirstThenTheLogItsIndexAndTheJournal) {
  std::string sufixos;
  for (const auto& a : kArquivosDoBanco)
    sufixos += std::string(a.sufixo) + "|";
  // The main file's suffix is empty, so the joined string starts with a bare separator.
  EXPECT_EQ(sufixos, "|-wal|-shm|-journal|");
  EXPECT_EQ(std::string(kLetrasDosArquivos.begin(), kLetrasDosArquivos.end()), "mwsj");
  EXPECT_EQ(kWal.sufixo, "-wal");
  EXPECT_EQ(kShm.sufixo, "-shm");
  EXPECT_EQ(kJournal.sufixo, "-journal");
}

TEST(Companheiros, ANameIsACompanionWhenItEndsInASuffix) {
  struct Caso {
    std::string_view nome;
    bool companheiro;
  };
  for (const auto& caso :
       {Caso{"a.db-wal", true}, Caso{"a.db-shm", true}, Caso{"a.db-journal", true}, Caso{"-wal", true},
        Caso{"a.db", false}, Caso{"a.db-wal2", false}, Caso{"a.db-WAL", false}, Caso{"", false}}) {
    EXPECT_EQ(eh_companheiro(caso.nome), caso.companheiro) << caso.nome;
  }
}

}  // namespace
}  // namespace cvl
