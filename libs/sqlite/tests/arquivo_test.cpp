#include "cvl/sqlite/arquivo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "banco_de_teste.hpp"
#include "cvl/teste/sqlite_direto.hpp"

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
    const fs::path arquivo = pasta() / nome;
    executar(arquivo,
             "PRAGMA journal_mode=" + modo + "; CREATE TABLE t (x); INSERT INTO t VALUES ('antes');");
    return arquivo;
  }
  // What the working copy of `arquivo` holds after the user's change: the same table with one row 'nossa'.
  fs::path copia_mudada(const fs::path& arquivo) {
    const fs::path copia = pasta() / ("copia-de-" + arquivo.filename().string());
    fs::copy_file(arquivo, copia);
    executar(copia, "UPDATE t SET x = 'nossa'");
    return copia;
  }
};

TEST_F(Guarda, WritesTheCopyBackOnlyWhenNobodyElseCommittedSinceItOpened) {
  struct Caso {
    const char* modo;
    bool outro_escreve;
  };
  for (const Caso c : {Caso{"DELETE", false}, Caso{"DELETE", true}, Caso{"WAL", false}, Caso{"WAL", true}}) {
    SCOPED_TRACE(std::string(c.modo) + (c.outro_escreve ? ", another program writes" : ""));
    const fs::path arquivo = origem(std::string(c.modo) + (c.outro_escreve ? "-outro.db" : ".db"), c.modo);
    GuardaDeArquivoLocal guarda(arquivo);
    const fs::path copia = copia_mudada(arquivo);
    if (c.outro_escreve) executar(arquivo, "INSERT INTO t VALUES ('do outro')");

    const Resultado<void> r = guarda.gravar(copia);
    if (c.outro_escreve) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
      EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t ORDER BY rowid"),
                (std::vector<std::string>{"antes", "do outro"}));
    } else {
      ASSERT_TRUE(r) << mensagem(r.error());
      EXPECT_EQ(linhas_sql(arquivo, "SELECT x FROM t ORDER BY rowid"), std::vector<std::string>{"nossa"});
    }
    EXPECT_EQ(linhas_sql(arquivo, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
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
