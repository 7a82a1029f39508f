#include "cvl/sqlite/arquivo_local.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "banco_de_teste.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"
#include "cvl/teste/sqlite_direto.hpp"
#include "leitura_retida.hpp"

namespace cvl::sqlite {
namespace {

using cvl::teste::linhas_sql;
using teste::BancoDeTeste;
using teste::executar;
using teste::mensagem;
namespace fs = std::filesystem;

class Guarda : public BancoDeTeste {
 protected:
  // A database file `nome` in the test's folder, in journal mode `modo`, holding one row 'antes'.
  fs::path origem(const std::string& nome, const std::string& modo = "DELETE") {
    fs::path arquivo = pasta() / nome;
    executar(arquivo,
             "PRAGMA journal_mode=" + modo + "; CREATE TABLE t (x); INSERT INTO t VALUES ('antes');");
    return arquivo;
  }
  // What the working copy of `arquivo` holds after the user's change: the same table with one row 'nossa'.
  fs::path copia_mudada(const fs::path& arquivo) {
    fs::path copia = pasta() / ("copia-de-" + arquivo.filename().string());
    fs::copy_file(arquivo, copia);
    executar(copia, "UPDATE t SET x = 'nossa'");
    return copia;
  }
};

TEST_F(Guarda, WritesOnlyWhenNobodyElseCommittedSinceItOpened) {
  // Both ways into the file: the whole working copy, and one cell.
  struct Caso {
    const char* modo;
    bool outro_escreve;
    bool celula;
  };
  for (const bool celula : {false, true}) {
    for (const Caso c : {Caso{"DELETE", false, celula}, Caso{"DELETE", true, celula},
                         Caso{"WAL", false, celula}, Caso{"WAL", true, celula}}) {
      const std::string nome =
          std::string(c.modo) + (c.outro_escreve ? "-outro" : "") + (c.celula ? "-celula" : "-copia");
      SCOPED_TRACE(nome);
      const fs::path arquivo = origem(nome + ".db", c.modo);
      GuardaDeArquivoLocal guarda(arquivo);
      const fs::path copia = copia_mudada(arquivo);
      if (c.outro_escreve) executar(arquivo, "INSERT INTO t VALUES ('do outro')");

      const Resultado<void> r =
          c.celula ? guarda.gravar_celula("t", 1, "x", Cell{std::string("nossa")}) : guarda.gravar(copia);
      if (c.outro_escreve) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
        EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t ORDER BY rowid"),
                  (std::vector<std::string>{"antes", "do outro"}));
      } else {
        ASSERT_TRUE(r) << mensagem(r.error());
        EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t ORDER BY rowid"), std::vector<std::string>{"nossa"});
        // Its own commit does not count as another program's.
        ASSERT_TRUE(guarda.gravar_celula("t", 1, "x", Cell{std::int64_t{7}}));
        EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t"), std::vector<std::string>{"7"});
      }
      EXPECT_EQ(linhas_sql(arquivo, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
  }
}

TEST_F(Guarda, KeepsTheFilesInodeModeAndLinksAndAcceptsALaterWriteBack) {
  const fs::path arquivo = origem("app.db");
  const fs::path ligacao = pasta() / "outro-nome.db";
  ASSERT_EQ(::link(arquivo.c_str(), ligacao.c_str()), 0);
  fs::permissions(arquivo, fs::perms(0640));
  struct stat antes {};
  ASSERT_EQ(::stat(arquivo.c_str(), &antes), 0);

  GuardaDeArquivoLocal guarda(arquivo);
  const fs::path copia = copia_mudada(arquivo);
  ASSERT_TRUE(guarda.gravar(copia));
  struct stat depois {};
  ASSERT_EQ(::stat(arquivo.c_str(), &depois), 0);
  EXPECT_EQ(depois.st_ino, antes.st_ino);
  EXPECT_EQ(depois.st_mode, antes.st_mode);
  EXPECT_EQ(depois.st_nlink, 2u);
  EXPECT_EQ(linhas_sql(ligacao, "SELECT x FROM t"), std::vector<std::string>{"nossa"});

  // Its own commit does not count as another program's: a second write-back through it goes through.
  executar(copia, "UPDATE t SET x = 'de novo'");
  ASSERT_TRUE(guarda.gravar(copia));
  EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t"), std::vector<std::string>{"de novo"});
}

// The version under the guard's write lock is the file's state before the edit, and the version after the
// edit is told only when nobody else committed after it: then it is the file's version once the guard has
// closed (its log kept as it was), so a copy of that state can be recorded under it.
TEST_F(Guarda, TellsTheVersionItsWriteLeftOnlyWhenNobodyCommittedAfterIt) {
  for (const char* modo : {"DELETE", "WAL"}) {
    for (const bool outro_depois : {false, true}) {
      const std::string nome = std::string(modo) + (outro_depois ? "-outro" : "") + "-versao.db";
      SCOPED_TRACE(nome);
      const fs::path arquivo = origem(nome, modo);
      const auto antes = versao_do_arquivo(arquivo);
      ASSERT_TRUE(antes);
      std::optional<VersaoDoArquivo> depois;
      {
        GuardaDeArquivoLocal guarda(arquivo);
        guarda.reservar();
        guarda.manter_log_ao_fechar();
        EXPECT_EQ(guarda.versao(), antes);
        ASSERT_TRUE(guarda.gravar_celula("t", 1, "x", Cell{std::string("nossa")}));
        if (outro_depois) executar(arquivo, "INSERT INTO t VALUES ('do outro')");
        depois = guarda.versao_depois_da_escrita();
      }
      if (outro_depois) {
        EXPECT_FALSE(depois);
      } else {
        ASSERT_TRUE(depois);
        EXPECT_NE(*depois, *antes);
        EXPECT_EQ(versao_do_arquivo(arquivo), depois);
        EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t"), std::vector<std::string>{"nossa"});
      }
    }
  }
}

TEST_F(Guarda, OpensAFileWhoseNameIsNotUtf8) {
  // The user's own file keeps the bytes its name has; the engine's working copies are UTF-8 only.
  const fs::path arquivo = origem("\xff\xfe-notas.db");
  GuardaDeArquivoLocal guarda(arquivo);
  const fs::path copia = copia_mudada(arquivo);
  const Resultado<void> r = guarda.gravar(copia);
  ASSERT_TRUE(r) << mensagem(r.error());
  EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t"), std::vector<std::string>{"nossa"});
}

TEST_F(Guarda, AFileThatCannotBeOpenedAnswersAtTheWriteBack) {
  // Read-write without creating: a missing file is refused and never made.
  const fs::path ausente = pasta() / "ausente.db";
  GuardaDeArquivoLocal guarda(ausente);
  const Resultado<void> r = guarda.gravar(copia_mudada(origem("app.db")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
  EXPECT_FALSE(fs::exists(ausente));

  // Not a database: damage, whatever the write-back would have been.
  const fs::path texto = pasta() / "texto.db";
  teste::gravar_arquivo(texto, std::string(4096, 'x'));
  GuardaDeArquivoLocal de_texto(texto);
  const Resultado<void> t = de_texto.gravar(copia_mudada(origem("outro.db")));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, CodigoDeErro::corrupt);
  EXPECT_EQ(teste::ler_arquivo(texto), std::string(4096, 'x'));
}

TEST_F(Guarda, ACellEditWritesTheRowsPagesNotTheWholeFile) {
  const fs::path arquivo = pasta() / "grande.db";
  executar(arquivo,
           "PRAGMA page_size=4096; CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);"
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
           "INSERT INTO t SELECT i, hex(randomblob(100)) FROM n;");
  const std::string antes = teste::ler_arquivo(arquivo);
  ASSERT_GT(antes.size(), 100u * 4096);
  GuardaDeArquivoLocal guarda(arquivo);
  ASSERT_TRUE(guarda.gravar_celula("t", 1500, "v", Cell{std::string("mudou")}));
  const std::string depois = teste::ler_arquivo(arquivo);
  ASSERT_EQ(depois.size(), antes.size());
  int paginas = 0;
  for (std::size_t i = 0; i < antes.size(); i += 4096) {
    paginas += antes.compare(i, 4096, depois, i, 4096) != 0 ? 1 : 0;
  }
  // The header page (its change counter) and the row's leaf page.
  EXPECT_LE(paginas, 2);
  EXPECT_EQ(linhas_sql(arquivo, "SELECT v FROM t WHERE id = 1500"), std::vector<std::string>{"mudou"});
}

TEST_F(Guarda, ACellEditAnswersAsTheEnginesAndLeavesTheFileAsItWas) {
  const fs::path arquivo = pasta() / "app.db";
  executar(arquivo, "CREATE TABLE t (n INTEGER NOT NULL, x TEXT); INSERT INTO t VALUES (1, 'antes');");
  const std::string antes = teste::ler_arquivo(arquivo);
  GuardaDeArquivoLocal guarda(arquivo);
  struct Caso {
    const char* tabela;
    std::int64_t rowid;
    const char* coluna;
    Cell valor;
    CodigoDeErro codigo;
  };
  const Caso casos[] = {
      {"T", 1, "x", Cell{Null{}}, CodigoDeErro::sql},                            // no such table (case)
      {"t", 1, "y", Cell{Null{}}, CodigoDeErro::sql},                            // no such column
      {"t", 1, "n", Cell{std::string("12")}, CodigoDeErro::invalid_argument},    // refused by the class
      {"t", 42, "x", Cell{std::string("z")}, CodigoDeErro::database_not_found},  // no such row
      {"t", 1, "n", Cell{Null{}}, CodigoDeErro::sql},                            // NOT NULL constraint
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.tabela) + "." + c.coluna);
    const Resultado<void> r = guarda.gravar_celula(c.tabela, c.rowid, c.coluna, c.valor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.codigo) << mensagem(r.error());
    EXPECT_EQ(teste::ler_arquivo(arquivo), antes);
  }
  // Nothing was left open: the next edit goes through, and another program can write.
  ASSERT_TRUE(guarda.gravar_celula("t", 1, "x", Cell{std::string("depois")}));
  executar(arquivo, "INSERT INTO t VALUES (2, 'do outro')");
  EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t ORDER BY rowid"),
            (std::vector<std::string>{"depois", "do outro"}));
}

TEST_F(Guarda, AWriteIntoAFileRenamedAwayWhileItRanIsAnErrorAndTheNewFileIsUntouched) {
  // Another program saves by renaming a new file over the path while our write is under way (after the copy
  // was taken, before the write-back commits): the write lands in the old file, which nothing names now.
  for (const char* modo : {"DELETE", "WAL"}) {
    for (const bool celula : {false, true}) {
      const std::string nome = std::string(modo) + (celula ? "-celula" : "-copia");
      SCOPED_TRACE(nome);
      const fs::path arquivo = origem(nome + ".db", modo);
      GuardaDeArquivoLocal guarda(arquivo);
      const fs::path copia = pasta() / ("copia-de-" + nome + ".db");
      ASSERT_TRUE(guarda.copiar_para(copia));
      executar(copia, "UPDATE t SET x = 'nossa'");
      const fs::path novo = pasta() / ("novo-" + nome + ".db");
      executar(novo, std::string("PRAGMA journal_mode=") + modo +
                         "; CREATE TABLE t (x); INSERT INTO t VALUES ('do outro programa');");
      ASSERT_EQ(::rename(novo.c_str(), arquivo.c_str()), 0);

      const Resultado<void> r =
          celula ? guarda.gravar_celula("t", 1, "x", Cell{std::string("nossa")}) : guarda.gravar(copia);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
      EXPECT_NE(mensagem(r.error()).find("substituido"), std::string::npos) << mensagem(r.error());
      EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t"), std::vector<std::string>{"do outro programa"});
      EXPECT_EQ(linhas_sql(arquivo, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
  }
}

class Instantaneo : public BancoDeTeste {
 protected:
  // Whether a process other than this one (the sqlite3 shell: a child that only forks would share this
  // process's view of SQLite's locks) can commit to `arquivo` now, waiting for no lock.
  static bool outro_processo_grava(const fs::path& arquivo) {
    const pid_t filho = ::fork();
    if (filho == 0) {
      const int nada = ::open("/dev/null", O_WRONLY);
      if (nada >= 0) ::dup2(nada, STDERR_FILENO);
      ::execlp("sqlite3", "sqlite3", "-batch", arquivo.c_str(), "INSERT INTO t VALUES ('outro processo')",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int estado = 0;
    ::waitpid(filho, &estado, 0);
    return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
  }
};

TEST_F(Instantaneo, TheCopyIsTheHeldSnapshotWhateverIsCommittedOrCheckpointedMeanwhile) {
  // Another connection commits and folds the log into the main file (as far as the held read lets it) while
  // the snapshot is held; the copy holds exactly the rows of the snapshot, in both journal modes.
  for (const char* modo : {"DELETE", "WAL"}) {
    SCOPED_TRACE(modo);
    const fs::path arquivo = pasta() / (std::string(modo) + ".db");
    cvl::teste::ConexaoDireta outro(arquivo);
    outro.executar(std::string("PRAGMA journal_mode=") + modo +
                   "; PRAGMA wal_autocheckpoint=0; PRAGMA busy_timeout=0; CREATE TABLE t (x);"
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                   "INSERT INTO t SELECT hex(randomblob(200)) FROM n;");
    // Later rows, in the log in WAL mode.
    outro.executar("UPDATE t SET x = 'retida' WHERE rowid <= 1000");
    auto retida = LeituraRetida::abrir(arquivo);
    ASSERT_TRUE(retida) << mensagem(retida.error());
    if (std::string(modo) == "WAL") {
      outro.executar("UPDATE t SET x = 'depois' WHERE rowid <= 1500; PRAGMA wal_checkpoint(PASSIVE);");
    } else {
      // The held read keeps every writer out of the main file.
      EXPECT_FALSE(outro_processo_grava(arquivo));
    }
    const fs::path copia = pasta() / (std::string("copia-") + modo + ".db");
    ASSERT_TRUE(retida->copiar_para(copia));
    EXPECT_EQ(
        linhas_sql(copia, "SELECT count(*) || ' ' || sum(x = 'retida') || ' ' || sum(x = 'depois') FROM t"),
        (std::vector<std::string>{"2000 1000 0"}));
    EXPECT_EQ(linhas_sql(copia, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_FALSE(fs::exists(copia.native() + "-wal") && fs::file_size(copia.native() + "-wal") > 0);
  }
}

TEST_F(Instantaneo, TheFilesDescriptorsOpenedForTheCopyKeepTheHeldReadsLocksUntilItEnds) {
  // A close of any descriptor of the file would drop this process's locks on it: another process could then
  // commit into the main file under the held read.
  const fs::path arquivo = pasta() / "app.db";
  executar(arquivo, "CREATE TABLE t (x); INSERT INTO t VALUES ('antes');");
  {
    auto retida = LeituraRetida::abrir(arquivo);
    ASSERT_TRUE(retida) << mensagem(retida.error());
    ASSERT_TRUE(retida->copiar_para(pasta() / "copia.db"));
    EXPECT_FALSE(outro_processo_grava(arquivo));
  }
  EXPECT_TRUE(outro_processo_grava(arquivo));
  EXPECT_EQ(linhas_sql(pasta() / "copia.db", "SELECT x FROM t"), std::vector<std::string>{"antes"});
}

class Dobra : public BancoDeTeste {
 protected:
  // "app.db" in WAL mode whose "-wal" still holds a committed row; `leitor` keeps a reader inside a
  // transaction on it (the log cannot be emptied while it lasts), else the files are left as a pull would
  // have fetched them.
  std::unique_ptr<cvl::teste::ConexaoDireta> com_wal(const fs::path& arquivo, bool leitor) {
    auto db = std::make_unique<cvl::teste::ConexaoDireta>(arquivo);
    db->executar(
        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x);"
        "INSERT INTO t VALUES ('no log');");
    if (leitor) {
      db->executar("BEGIN; SELECT count(*) FROM t;");
      return db;
    }
    const fs::path lado = pasta() / "lado";
    fs::create_directory(lado);
    for (const char* sufixo : {"", "-wal"})
      fs::copy_file(arquivo.native() + sufixo, lado / (arquivo.filename().native() + sufixo));
    db.reset();
    for (const char* sufixo : {"", "-wal", "-shm"})
      fs::remove(arquivo.native() + sufixo);
    for (const char* sufixo : {"", "-wal"})
      fs::rename(lado / (arquivo.filename().native() + sufixo), arquivo.native() + sufixo);
    return nullptr;
  }
};

TEST_F(Dobra, FoldsTheLogSoTheMainFileAloneHoldsEveryCommit) {
  for (const char* nome : {"app.db", "\xff-app.db"}) {
    SCOPED_TRACE(nome);
    const fs::path arquivo = pasta() / nome;
    com_wal(arquivo, false);
    ASSERT_GT(fs::file_size(arquivo.native() + "-wal"), 0u);
    for (const Verificacao v : {Verificacao::nenhuma, Verificacao::rapida}) {
      const Resultado<void> r = dobrar_wal(arquivo, v);
      ASSERT_TRUE(r) << mensagem(r.error());
    }
    EXPECT_FALSE(fs::exists(arquivo.native() + "-wal") && fs::file_size(arquivo.native() + "-wal") > 0);
    std::error_code ec;
    fs::remove(arquivo.native() + "-shm", ec);
    fs::remove(arquivo.native() + "-wal", ec);
    EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t"), std::vector<std::string>{"no log"});
  }
}

TEST_F(Dobra, ALogThatStaysIsLocked) {
  const auto leitor = com_wal(banco(), true);
  const Resultado<void> r = dobrar_wal(banco(), Verificacao::nenhuma);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
  EXPECT_GT(fs::file_size(banco().native() + "-wal"), 0u);
}

TEST_F(Dobra, TheQuickCheckRefusesADamagedFile) {
  // A schema written by hand, as a program without defensive mode can.
  criar("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  executar(banco(),
           "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE t (' WHERE name = 't';");
  // Without a log and without the check there is nothing to do.
  EXPECT_TRUE(dobrar_wal(banco(), Verificacao::nenhuma));
  const Resultado<void> r = dobrar_wal(banco(), Verificacao::rapida);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CodigoDeErro::corrupt);
}

}  // namespace
}  // namespace cvl::sqlite
