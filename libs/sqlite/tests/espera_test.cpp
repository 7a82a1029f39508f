// Waits on locks that another connection holds: each case spends the engine's whole 5 s busy wait.
#include <gtest/gtest.h>

#include <chrono>

#include "banco_de_teste.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace {

using teste::BancoDeTeste;
using teste::mensagem;

// A connection of another program that keeps a transaction open while the engine works.
class Outro {
 public:
  Outro(const std::filesystem::path& arquivo, const char* sql) {
    EXPECT_EQ(sqlite3_open(arquivo.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }
  ~Outro() { sqlite3_close(db_); }
  Outro(const Outro&) = delete;
  Outro& operator=(const Outro&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

class EsperaOcupada : public BancoDeTeste {};

TEST_F(EsperaOcupada, ALockHeldBeyondTheBusyWaitIsDatabaseLocked) {
  criar("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  const Outro outro(banco(), "BEGIN EXCLUSIVE; UPDATE t SET x = 2;");
  const auto inicio = std::chrono::steady_clock::now();
  const Resultado<std::vector<Table>> tabelas = motor_.abrir(pasta());
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(4900));
  ASSERT_FALSE(tabelas);
  EXPECT_EQ(tabelas.error().code, CodigoDeErro::database_locked);
  EXPECT_EQ(mensagem(tabelas.error()), "database is locked");
}

TEST_F(EsperaOcupada, AWriteWhoseLogCannotBeCheckpointedFails) {
  criar("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  // An open read transaction pins the log: the checkpoint can neither finish nor cut it.
  const Outro leitor(banco(), "BEGIN; SELECT * FROM t;");
  const Resultado<std::uint64_t> escrita =
      motor_.executar_escrita(pasta(), Instrucao{"INSERT INTO t VALUES (2)", false});
  ASSERT_FALSE(escrita);
  EXPECT_EQ(escrita.error().code, CodigoDeErro::database_locked);
  EXPECT_EQ(mensagem(escrita.error()), "checkpoint incompleto: a mudanca ficou so no -wal");
}

}  // namespace
}  // namespace cvl::sqlite
