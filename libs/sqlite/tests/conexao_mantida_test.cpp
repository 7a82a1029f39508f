#include "cvl/sqlite/conexao_mantida.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "banco_de_teste.hpp"

namespace cvl::sqlite {
namespace {

using teste::BancoDeTeste;
using teste::ler_arquivo;

class ConexaoMantidaTeste : public BancoDeTeste {};

// The kept connection sits on the copy while the engine reads and writes it: it holds no transaction, so a
// writer commits and a checkpoint folds the whole log; and being read-only, its close leaves the files as
// they are.
TEST_F(ConexaoMantidaTeste, HoldsUpNoWriterAndItsCloseChangesNothing) {
  criar("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  std::optional<cvl::teste::ConexaoDireta> outra;
  outra.emplace(banco());
  outra->executar("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2)");

  auto aberta = ConexaoMantida::abrir(banco());
  ASSERT_TRUE(aberta.has_value()) << aberta.error().mensagem();
  std::optional<ConexaoMantida> mantida(std::move(*aberta));
  outra->executar("INSERT INTO t VALUES (3)");
  // Busy (the first column) would be 1 if a reader kept the log from being folded.
  EXPECT_EQ(cvl::teste::linhas_sql(banco(), "PRAGMA wal_checkpoint(TRUNCATE)"),
            std::vector<std::string>{"0"});
  outra->executar("INSERT INTO t VALUES (4)");
  outra.reset();
  EXPECT_EQ(cvl::teste::linhas_sql(banco(), "SELECT group_concat(x) FROM t"),
            std::vector<std::string>{"1,2,3,4"});

  const std::string principal = ler_arquivo(banco());
  const std::string wal = ler_arquivo(banco().string() + "-wal");
  ASSERT_FALSE(wal.empty());
  mantida.reset();
  EXPECT_EQ(ler_arquivo(banco()), principal);
  EXPECT_EQ(ler_arquivo(banco().string() + "-wal"), wal);
}

TEST_F(ConexaoMantidaTeste, FailsOnAFileThatIsNoDatabase) {
  teste::gravar_arquivo(banco(), std::string(4096, 'x'));
  EXPECT_FALSE(ConexaoMantida::abrir(banco()).has_value());
  EXPECT_FALSE(ConexaoMantida::abrir(pasta() / "nenhum.db").has_value());
}

}  // namespace
}  // namespace cvl::sqlite
