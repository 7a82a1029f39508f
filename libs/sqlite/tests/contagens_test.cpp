#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "banco_de_teste.hpp"
#include "cvl/core/registro_em_disco.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace {

namespace fs = std::filesystem;
using teste::BancoDeTeste;
using teste::executar;

// Puts the modification time of `arquivo` back to `antes`, as a change within the same second on a
// file system of coarse times (or a program that restores times) leaves it.
void repor_modificacao(const fs::path& arquivo, const struct stat& antes) {
  const timespec tempos[2] = {antes.st_atim, antes.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0), 0) << arquivo;
}

struct stat estado(const fs::path& arquivo) {
  struct stat st {};
  EXPECT_EQ(::stat(arquivo.c_str(), &st), 0) << arquivo;
  return st;
}

class Contagens : public BancoDeTeste {
 protected:
  // The three counts the engine gives of table t: a page's total, a statement's total, the table list's.
  std::vector<std::uint64_t> contagens() {
    std::vector<std::uint64_t> totais;
    auto pagina = motor_.ler_pagina(pasta(), "t", PedidoDePagina{});
    EXPECT_TRUE(pagina) << (pagina ? "" : std::string(pagina.error().mensagem()));
    totais.push_back(pagina ? pagina->total : 0);
    auto leitura = motor_.executar_leitura(
        pasta(), Instrucao{.sql = "SELECT * FROM t", .somente_leitura = true}, PedidoDePagina{});
    EXPECT_TRUE(leitura) << (leitura ? "" : std::string(leitura.error().mensagem()));
    totais.push_back(leitura ? leitura->total : 0);
    auto tabelas = motor_.abrir(pasta());
    EXPECT_TRUE(tabelas && tabelas->size() == 1);
    totais.push_back(tabelas && !tabelas->empty() ? (*tabelas)[0].rowCount : 0);
    return totais;
  }

  static std::vector<std::uint64_t> tres(std::uint64_t n) { return {n, n, n}; }
};

// Each case changes the rows of a working copy in a way that leaves its main file's size and modification
// time as they were; every count taken afterwards must be of the new rows.
TEST_F(Contagens, AChangedCopyIsAlwaysCountedAgain) {
  struct Caso {
    const char* nome;
    std::function<void(const fs::path&)> preparar;
    std::function<void(const fs::path&)> mudar;
    std::uint64_t antes, depois;
  };
  // Kept open across a case, so the "-wal" stays beside the file as it does beside a running app's.
  static sqlite3* escritor = nullptr;
  const std::vector<Caso> casos = {
      {"the file rewritten in place by another of the same size",
       [](const fs::path& banco) {
         executar(banco, "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
       },
       [](const fs::path& banco) {
         const fs::path outro = banco.parent_path() / "outro";
         fs::create_directory(outro);
         executar(outro / "app.db", "CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3), (4), (5);");
         const std::string bytes = teste::ler_arquivo(outro / "app.db");
         fs::remove_all(outro);
         ASSERT_EQ(bytes.size(), fs::file_size(banco));
         const struct stat antes = estado(banco);
         teste::gravar_arquivo(banco, bytes);
         repor_modificacao(banco, antes);
       },
       3, 5},
      {"a commit in rollback-journal mode",
       [](const fs::path& banco) {
         executar(banco,
                  "PRAGMA journal_mode=DELETE; CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
       },
       [](const fs::path& banco) {
         const struct stat antes = estado(banco);
         executar(banco, "DELETE FROM t WHERE x = 2;");
         ASSERT_EQ(static_cast<off_t>(fs::file_size(banco)), antes.st_size);
         repor_modificacao(banco, antes);
       },
       3, 2},
      {"a reset of the -wal followed by a commit of the same size",
       [](const fs::path& banco) {
         executar(banco, "PRAGMA journal_mode=WAL; CREATE TABLE t(x);");
         ASSERT_EQ(sqlite3_open(banco.c_str(), &escritor), SQLITE_OK);
         ASSERT_EQ(sqlite3_exec(escritor, "PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES (1), (2), (3);",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
       },
       [](const fs::path& banco) {
         const fs::path wal = banco.string() + "-wal";
         const struct stat principal = estado(banco);
         const struct stat antes = estado(wal);
         // RESTART folds the log into the file and makes the next commit write the log from its start, under
         // new salts.
         ASSERT_EQ(sqlite3_exec(escritor, "PRAGMA wal_checkpoint(RESTART); DELETE FROM t WHERE x = 2;",
                                nullptr, nullptr, nullptr),
                   SQLITE_OK);
         ASSERT_EQ(estado(wal).st_size, antes.st_size);
         repor_modificacao(wal, antes);
         repor_modificacao(banco, principal);
       },
       3, 2},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TearDown();
    SetUp();
    caso.preparar(banco());
    EXPECT_EQ(contagens(), tres(caso.antes));
    // Read twice, so a kept count would be there to be wrongly reused.
    EXPECT_EQ(contagens(), tres(caso.antes));
    caso.mudar(banco());
    EXPECT_EQ(contagens(), tres(caso.depois));
    EXPECT_EQ(contagens(), tres(caso.depois));
    if (escritor != nullptr) {
      sqlite3_close(escritor);
      escritor = nullptr;
    }
  }
}

// A file changed between the look at its version and the read transaction's snapshot: the count given is
// the snapshot's, and it is not kept under the older version.
TEST_F(Contagens, ACountIsOnlyKeptForTheVersionItWasTakenFrom) {
  criar("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2);");
  MemoriaDeContagens memoria;
  const auto antes = versao_do_arquivo(banco());
  ASSERT_TRUE(antes);
  executar(banco(), "INSERT INTO t VALUES (3);");
  const LeituraVersionada leitura{.memoria = &memoria, .arquivo = banco().native(), .antes = antes};
  auto total = leitura.total("t", [] { return Resultado<std::uint64_t>(3); });
  ASSERT_TRUE(total);
  EXPECT_EQ(*total, 3u);
  EXPECT_FALSE(memoria.achar(banco().native(), *antes, "t"));
  const auto agora = versao_do_arquivo(banco());
  ASSERT_TRUE(agora);
  EXPECT_NE(*agora, *antes);
}

// Statements whose rows hang on the clock or on chance are counted at every call.
TEST_F(Contagens, AStatementThatDependsOnMoreThanTheRowsIsNotKept) {
  criar(
      "CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
      "INSERT INTO t SELECT i FROM n;");
  const Instrucao sorteio{.sql = "SELECT * FROM t WHERE random() % 2 = 0", .somente_leitura = true};
  std::vector<std::uint64_t> totais;
  for (int i = 0; i < 4; ++i) {
    auto pagina = motor_.executar_leitura(pasta(), sorteio, PedidoDePagina{});
    ASSERT_TRUE(pagina);
    totais.push_back(pagina->total);
  }
  // Four equal draws of about 2000 out of 4000: a chance of about one in a million.
  EXPECT_FALSE(totais[0] == totais[1] && totais[1] == totais[2] && totais[2] == totais[3]);
}

// A later process (a new engine, its memory empty) takes a table's count from the record an earlier one
// kept, only for the very version of the copy it was taken of: a record of the same copy that says another
// total is believed (so nothing counts again), one of a copy changed since, or damaged, or not whole, never.
TEST_F(Contagens, ALaterEngineUsesTheRecordOnlyForTheVersionItWasTakenOf) {
  criar("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);");
  const fs::path registro = pasta().native() + "%contagens";
  const ArquivoDeContagens onde = [&](const fs::path& principal) -> std::optional<fs::path> {
    if (principal.parent_path() != pasta()) return std::nullopt;
    return registro;
  };
  const auto total = [&] {
    const MotorSqlite novo(onde);
    auto tabelas = novo.abrir(pasta());
    EXPECT_TRUE(tabelas && tabelas->size() == 1);
    return tabelas && !tabelas->empty() ? (*tabelas)[0].rowCount : 0;
  };
  // The first read opens the copy's log, which changes its version; the count it took is of no version.
  EXPECT_EQ(total(), 3u);
  EXPECT_EQ(total(), 3u);
  ASSERT_TRUE(fs::exists(registro));
  const auto lidas = contagens_do_texto(ler_registro(registro).value());
  ASSERT_TRUE(lidas);
  EXPECT_EQ(lidas->totais.at("tabela:t"), 3u);
  EXPECT_EQ(lidas->versao, versao_do_arquivo(banco()));

  // The same version with another total: only a record could have said it.
  auto forjadas = *lidas;
  forjadas.totais["tabela:t"] = 99;
  ASSERT_FALSE(gravar_registro(registro, texto_das_contagens(forjadas)));
  EXPECT_EQ(total(), 99u);

  // Damaged or not whole: counted again, and the record written anew.
  const std::string inteiro = teste::ler_arquivo(registro);
  for (const std::string& ruim :
       {inteiro.substr(0, inteiro.size() / 2), std::string(),
        inteiro.substr(0, inteiro.find("99")) + "98" + inteiro.substr(inteiro.find("99") + 2)}) {
    teste::gravar_arquivo(registro, ruim);
    EXPECT_EQ(total(), 3u);
    EXPECT_EQ(contagens_do_texto(ler_registro(registro).value())->totais.at("tabela:t"), 3u);
    ASSERT_FALSE(gravar_registro(registro, texto_das_contagens(forjadas)));
  }

  // The copy changed since (a row more, its main file's time put back): the record's total is never used.
  const struct stat antes = estado(banco());
  executar(banco(), "INSERT INTO t VALUES (4); PRAGMA wal_checkpoint(TRUNCATE);");
  repor_modificacao(banco(), antes);
  EXPECT_EQ(total(), 4u);
  EXPECT_EQ(total(), 4u);
}

// The record's text reads back as the counts it holds; names with any byte, and nothing of a statement.
TEST_F(Contagens, TheRecordsTextHoldsTheTablesCountsWhateverTheirNames) {
  criar("CREATE TABLE t (x);");
  MemoriaDeContagens::DoArquivo contagens{.versao = versao_do_arquivo(banco()).value(), .totais = {}};
  contagens.totais["tabela:a b\nc"] = 7;
  contagens.totais["tabela:"] = 0;
  contagens.totais["consulta:SELECT 1"] = 1;
  const auto lidas = contagens_do_texto(texto_das_contagens(contagens));
  ASSERT_TRUE(lidas);
  EXPECT_EQ(lidas->versao, contagens.versao);
  EXPECT_EQ(lidas->totais,
            (std::unordered_map<std::string, std::uint64_t>{{"tabela:a b\nc", 7}, {"tabela:", 0}}));
  EXPECT_FALSE(contagens_do_texto("cvl-contagens 1\n"));
  EXPECT_FALSE(contagens_do_texto(texto_das_contagens(contagens) + "5 1"));
}

}  // namespace
}  // namespace cvl::sqlite
