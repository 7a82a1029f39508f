#include "cvl/sqlite/conexao_mantida.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "banco_de_teste.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace {

namespace fs = std::filesystem;
using teste::BancoDeTeste;
using teste::ler_arquivo;

class ConexaoMantidaTeste : public BancoDeTeste {
 protected:
  std::shared_ptr<ConexoesMantidas> manter() {
    auto aberta = ConexoesMantidas::abrir(banco());
    EXPECT_TRUE(aberta.has_value()) << aberta.error().mensagem();
    return aberta ? *aberta : nullptr;
  }

  // The values of column x of table t, in rowid order, as the engine pages them.
  std::vector<std::int64_t> valores() {
    auto pagina = motor_.ler_pagina(pasta(), "t", PedidoDePagina{.ordem = {}, .offset = 0, .limit = 100});
    EXPECT_TRUE(pagina.has_value()) << pagina.error().mensagem();
    std::vector<std::int64_t> lidos;
    if (!pagina) return lidos;
    for (const auto& linha : pagina->rows)
      lidos.push_back(std::get<std::int64_t>(linha.at(0)));
    return lidos;
  }
};

// The kept connections sit on the copy while the engine reads and writes it: they hold no transaction, so a
// writer commits and a checkpoint folds the whole log; and being read-only, their close leaves the files as
// they are.
TEST_F(ConexaoMantidaTeste, HoldsUpNoWriterAndItsCloseChangesNothing) {
  criar("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  std::optional<cvl::teste::ConexaoDireta> outra;
  outra.emplace(banco());
  outra->executar("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (2)");

  auto mantidas = manter();
  ASSERT_NE(mantidas, nullptr);
  // A read through a kept connection, which then waits again without its read transaction.
  EXPECT_EQ(valores(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(mantidas->ociosas(), 1u);
  outra->executar("INSERT INTO t VALUES (3)");
  // Busy (the first column) would be 1 if a reader kept the log from being folded.
  EXPECT_EQ(cvl::teste::linhas_sql(banco(), "PRAGMA wal_checkpoint(TRUNCATE)"),
            std::vector<std::string>{"0"});
  outra->executar("INSERT INTO t VALUES (4)");
  outra.reset();
  EXPECT_EQ(cvl::teste::linhas_sql(banco(), "SELECT group_concat(x) FROM t"),
            std::vector<std::string>{"1,2,3,4"});
  EXPECT_EQ(valores(), (std::vector<std::int64_t>{1, 2, 3, 4}));

  const std::string principal = ler_arquivo(banco());
  const std::string wal = ler_arquivo(banco().string() + "-wal");
  ASSERT_FALSE(wal.empty());
  mantidas.reset();
  EXPECT_EQ(ler_arquivo(banco()), principal);
  EXPECT_EQ(ler_arquivo(banco().string() + "-wal"), wal);
}

TEST_F(ConexaoMantidaTeste, FailsOnAFileThatIsNoDatabase) {
  teste::gravar_arquivo(banco(), std::string(4096, 'x'));
  EXPECT_FALSE(ConexoesMantidas::abrir(banco()).has_value());
  EXPECT_FALSE(ConexoesMantidas::abrir(pasta() / "nenhum.db").has_value());
}

// A copy whose main file was put in place anew (another process refreshed the folder) or whose kept
// connections were closed is read through a connection of its own, never through one still on the old file.
TEST_F(ConexaoMantidaTeste, AReaderNeverBorrowsAConnectionOnFilesThatNoLongerStandThere) {
  criar("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  auto mantidas = manter();
  ASSERT_NE(mantidas, nullptr);
  {
    auto lida = ler_copia(banco());
    ASSERT_TRUE(lida.has_value());
    EXPECT_TRUE(lida->mantida());
  }
  EXPECT_EQ(valores(), (std::vector<std::int64_t>{1}));

  // The same name, another file: as a fresh copy takes the folder's place.
  const fs::path nova = pasta() / "nova.db";
  teste::executar(nova, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (2), (3);");
  fs::rename(nova, banco());
  for (const char* sufixo : {"-wal", "-shm"}) {
    std::error_code ec;
    fs::rename(nova.native() + sufixo, banco().native() + sufixo, ec);
  }
  {
    auto lida = ler_copia(banco());
    ASSERT_TRUE(lida.has_value());
    EXPECT_FALSE(lida->mantida());
  }
  EXPECT_EQ(valores(), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(motor_.abrir(pasta()).value().at(0).rowCount, 2u);

  // Kept connections opened on the new file serve it; once closed, they are lent no more.
  mantidas = manter();
  ASSERT_NE(mantidas, nullptr);
  EXPECT_TRUE(ler_copia(banco()).value().mantida());
  mantidas->fechar();
  EXPECT_EQ(mantidas->ociosas(), 0u);
  EXPECT_FALSE(ler_copia(banco()).value().mantida());
  EXPECT_EQ(valores(), (std::vector<std::int64_t>{2, 3}));
}

// Readers that come at once each get a connection and the same rows; what comes back is at most the kept
// number, each outside any transaction, also after a read that failed halfway.
TEST_F(ConexaoMantidaTeste, ReadersAtOnceGetTheSameRowsAndGiveTheirConnectionsBackClean) {
  criar(
      "PRAGMA journal_mode=WAL; CREATE TABLE t (x); "
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
      "INSERT INTO t SELECT i FROM n;");
  auto mantidas = manter();
  ASSERT_NE(mantidas, nullptr);
  const auto esperada =
      motor_.ler_pagina(pasta(), "t", PedidoDePagina{.ordem = {}, .offset = 100, .limit = 50});
  ASSERT_TRUE(esperada.has_value());

  constexpr int kLeitores = 20;
  std::vector<std::optional<Resultado<Page>>> lidas(kLeitores);
  std::vector<std::thread> leitores;
  leitores.reserve(kLeitores);
  for (int i = 0; i < kLeitores; ++i) {
    leitores.emplace_back([&, i] {
      // Every other reader first fails inside its read transaction.
      if (i % 2 == 1) {
        EXPECT_FALSE(motor_.ler_pagina(pasta(), "nenhuma", PedidoDePagina{}).has_value());
      }
      lidas[i] = motor_.ler_pagina(pasta(), "t", PedidoDePagina{.ordem = {}, .offset = 100, .limit = 50});
    });
  }
  for (auto& leitor : leitores)
    leitor.join();
  for (const auto& lida : lidas) {
    ASSERT_TRUE(lida && lida->has_value());
    EXPECT_EQ((*lida)->rows, esperada->rows);
    EXPECT_EQ((*lida)->rowIds, esperada->rowIds);
    EXPECT_EQ((*lida)->total, 500u);
  }
  EXPECT_GE(mantidas->ociosas(), 1u);
  EXPECT_LE(mantidas->ociosas(), ConexoesMantidas::kOciosas);
  // A writer commits past them: none of them holds a read transaction.
  teste::executar(banco(), "INSERT INTO t VALUES (501); PRAGMA wal_checkpoint(TRUNCATE);");
  EXPECT_EQ(cvl::teste::linhas_sql(banco(), "PRAGMA wal_checkpoint(TRUNCATE)"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(motor_.abrir(pasta()).value().at(0).rowCount, 501u);
}

}  // namespace
}  // namespace cvl::sqlite
