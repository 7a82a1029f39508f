#include "cvl/sqlite/versao_do_arquivo.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "banco_de_teste.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite::teste {
namespace {

class Versao : public BancoDeTeste {
 protected:
  // Another program's connection, kept open so its "-wal" stays.
  void SetUp() override {
    BancoDeTeste::SetUp();
    ASSERT_EQ(sqlite3_open(banco().c_str(), &outro_), SQLITE_OK);
    rodar("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x);");
  }
  void TearDown() override {
    sqlite3_close(outro_);
    BancoDeTeste::TearDown();
  }
  void rodar(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(outro_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(outro_);
  }
  // The frames of the log that SQLite counts (what a passive checkpoint reports as the log's size).
  int quadros_do_sqlite() {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(outro_, "PRAGMA wal_checkpoint(PASSIVE)", -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int n = sqlite3_column_int(stmt, 1);
    sqlite3_finalize(stmt);
    return n;
  }
  static void repor_tempos(const fs::path& arquivo, const struct stat& antes) {
    const timespec tempos[2] = {antes.st_atim, antes.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0), 0);
  }

  sqlite3* outro_ = nullptr;
};

// A log that started over keeps its length; a commit that fits inside it, with the log's times put back,
// changes neither the header nor a size or a time (a commit to the log leaves the main file alone): only the
// frames that SQLite reads tell it.
TEST_F(Versao, ACommitInsideALogThatStartedOverChangesTheVersion) {
  rodar("INSERT INTO t VALUES (randomblob(9000)), (randomblob(9000)), (randomblob(9000));");
  rodar("PRAGMA wal_checkpoint(RESTART); INSERT INTO t VALUES (1);");
  const fs::path wal = banco().native() + "-wal";
  struct stat principal {};
  struct stat log {};
  ASSERT_EQ(::stat(banco().c_str(), &principal), 0);
  ASSERT_EQ(::stat(wal.c_str(), &log), 0);
  const auto antes = versao_do_arquivo(banco());
  ASSERT_TRUE(antes);
  EXPECT_EQ(versao_do_arquivo(banco()), antes);

  rodar("INSERT INTO t VALUES (2);");
  struct stat depois {};
  ASSERT_EQ(::stat(wal.c_str(), &depois), 0);
  ASSERT_EQ(depois.st_size, log.st_size);
  repor_tempos(wal, log);
  struct stat principal_depois {};
  ASSERT_EQ(::stat(banco().c_str(), &principal_depois), 0);
  ASSERT_EQ(principal_depois.st_ctim.tv_nsec, principal.st_ctim.tv_nsec);
  const auto agora = versao_do_arquivo(banco());
  ASSERT_TRUE(agora);
  EXPECT_EQ(agora->cabecalho_do_wal, antes->cabecalho_do_wal);
  EXPECT_NE(*agora, *antes);
  EXPECT_EQ(static_cast<int>(agora->quadros_do_wal), quadros_do_sqlite());
}

// A log looked through once, and unchanged since its last write was already in the past, is not read whole
// again: but a commit inside it (the log started over, its size and times put back) still changes the
// version, and so does a frame written over with other bytes.
TEST_F(Versao, ALogRememberedFromAnEarlierLookIsReadAgainOnceAnythingWroteToIt) {
  rodar("INSERT INTO t VALUES (randomblob(9000)), (randomblob(9000)), (randomblob(9000));");
  rodar("PRAGMA wal_checkpoint(RESTART); INSERT INTO t VALUES (1);");
  const fs::path wal = banco().native() + "-wal";
  struct stat log {};
  ASSERT_EQ(::stat(wal.c_str(), &log), 0);
  // Past the kernel clock's granularity, so the look is remembered.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto antes = versao_do_arquivo(banco());
  ASSERT_TRUE(antes);
  EXPECT_EQ(versao_do_arquivo(banco()), antes);
  EXPECT_EQ(static_cast<int>(antes->quadros_do_wal), quadros_do_sqlite());

  rodar("INSERT INTO t VALUES (2);");
  struct stat depois {};
  ASSERT_EQ(::stat(wal.c_str(), &depois), 0);
  ASSERT_EQ(depois.st_size, log.st_size);
  repor_tempos(wal, log);
  const auto agora = versao_do_arquivo(banco());
  ASSERT_TRUE(agora);
  EXPECT_NE(*agora, *antes);
  EXPECT_EQ(static_cast<int>(agora->quadros_do_wal), quadros_do_sqlite());

  // The last commit frame's page written over with other bytes, the times put back: no longer a commit.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto lembrada = versao_do_arquivo(banco());
  ASSERT_TRUE(lembrada);
  ASSERT_GE(lembrada->quadros_do_wal, 1u);
  const int fd = ::open(wal.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const std::string lixo(64, 'x');
  const off_t pagina = 4096;
  ASSERT_EQ(::pwrite(fd, lixo.data(), lixo.size(),
                     32 + static_cast<off_t>(lembrada->quadros_do_wal - 1) * (24 + pagina) + 24 + 100),
            static_cast<ssize_t>(lixo.size()));
  ::close(fd);
  repor_tempos(wal, log);
  const auto danificada = versao_do_arquivo(banco());
  ASSERT_TRUE(danificada);
  EXPECT_LT(danificada->quadros_do_wal, lembrada->quadros_do_wal);
}

// SQLite run as root gives the log the database's owner at every open, which sets the log's status-change
// time though none of its bytes changed: a log remembered from an earlier look is not read whole again for
// that, nor once it only grew. A look takes up the last one by reading its commit frame again and walking the
// frames after it, so a commit put after it (the log's times put back, or not) is found, reading only those
// frames; and that commit frame written over, the log grown past its old end, is seen.
TEST_F(Versao, ALogIsOnlyReadAgainPastTheCommitThatAnEarlierLookFound) {
  for (int i = 0; i < 8; ++i)
    rodar("INSERT INTO t VALUES (randomblob(9000));");
  const fs::path wal = banco().native() + "-wal";
  struct stat log {};
  ASSERT_EQ(::stat(wal.c_str(), &log), 0);
  // Past the kernel clock's granularity, so the look is remembered by the log's times too.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto primeiros = quadros_somados_do_wal();
  auto anterior = versao_do_arquivo(banco());
  ASSERT_TRUE(anterior);
  // This log never started over, and its last frame ends a transaction: its frames are all the log's.
  const auto quadros_no_log = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(wal.c_str(), &st), 0);
    return static_cast<std::uint32_t>((st.st_size - 32) / (24 + 4096));
  };
  ASSERT_EQ(anterior->quadros_do_wal, quadros_no_log());
  EXPECT_EQ(quadros_somados_do_wal() - primeiros, anterior->quadros_do_wal);
  const auto do_log = [](const VersaoDoArquivo& v) {
    return std::tuple(v.wal, v.cabecalho_do_wal, v.quadros_do_wal, v.soma_do_wal);
  };

  enum class Escrita { nenhuma, commit_com_os_tempos_repostos, commit, commit_escrito_por_cima };
  const struct {
    const char* caso;
    Escrita escrita;
  } casos[] = {
      {"opened again and its status changed", Escrita::nenhuma},
      {"a commit put after the last one, the times put back", Escrita::commit_com_os_tempos_repostos},
      {"a commit put after the last one: the log grew", Escrita::commit},
      {"the last commit frame written over, the log grown past its end", Escrita::commit_escrito_por_cima},
  };
  for (const auto& caso : casos) {
    if (caso.escrita == Escrita::commit || caso.escrita == Escrita::commit_com_os_tempos_repostos)
      rodar("INSERT INTO t VALUES (2);");
    if (caso.escrita == Escrita::commit_escrito_por_cima) {
      std::string bytes = ler_arquivo(wal);
      bytes[32 + (anterior->quadros_do_wal - 1) * (24 + 4096) + 24 + 100] ^= 0x55;
      gravar_arquivo(wal, bytes + bytes.substr(32, 24 + 4096));
    }
    // What SQLite run as root does at an open, and a status change that any user can make.
    sqlite3* leitor = nullptr;
    ASSERT_EQ(sqlite3_open_v2(banco().c_str(), &leitor, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(leitor, "SELECT count(*) FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(leitor);
    ASSERT_EQ(::chmod(wal.c_str(), log.st_mode & 07777), 0);
    if (caso.escrita == Escrita::commit_com_os_tempos_repostos) repor_tempos(wal, log);

    const auto somados = quadros_somados_do_wal();
    const auto agora = versao_do_arquivo(banco());
    ASSERT_TRUE(agora) << caso.caso;
    if (caso.escrita == Escrita::commit_escrito_por_cima) {
      // Read whole again: the frames before the commit frame, and that one, which no longer holds.
      EXPECT_LT(agora->quadros_do_wal, anterior->quadros_do_wal) << caso.caso;
      EXPECT_GE(quadros_somados_do_wal() - somados, anterior->quadros_do_wal) << caso.caso;
      continue;
    }
    EXPECT_EQ(do_log(*agora) == do_log(*anterior), caso.escrita == Escrita::nenhuma) << caso.caso;
    EXPECT_EQ(agora->quadros_do_wal, quadros_no_log()) << caso.caso;
    // The last commit frame again, then the frames after it.
    EXPECT_EQ(quadros_somados_do_wal() - somados, 1 + agora->quadros_do_wal - anterior->quadros_do_wal)
        << caso.caso;
    anterior = agora;
  }
}

// The text of a version reads back as the same version; no other text is taken for one.
TEST_F(Versao, ItsTextReadsBackAsItselfAndNothingElseIsTakenForOne) {
  rodar("INSERT INTO t VALUES (1);");
  const auto versao = versao_do_arquivo(banco());
  ASSERT_TRUE(versao);
  const std::string texto = texto_da_versao(*versao);
  EXPECT_EQ(versao_do_texto(texto), versao);
  EXPECT_EQ(texto.find('\n'), std::string::npos);
  for (const std::string& ruim :
       {std::string(), texto.substr(0, texto.rfind(' ')), texto + " 7", "x" + texto.substr(1),
        "2" + texto.substr(1), texto.substr(0, texto.find(' ')) + "  " + texto.substr(texto.find(' ') + 1),
        std::string("-") + texto}) {
    EXPECT_FALSE(versao_do_texto(ruim)) << ruim;
  }
}

// A frame damaged after the last commit is not counted, as SQLite's recovery drops it with its checksum.
TEST_F(Versao, OnlyFramesWithTheirChecksumCount) {
  rodar("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
  const auto feito = versao_do_arquivo(banco());
  ASSERT_TRUE(feito);
  EXPECT_GT(feito->quadros_do_wal, 0u);
  rodar("INSERT INTO t VALUES (3);");
  const auto completo = versao_do_arquivo(banco());
  ASSERT_TRUE(completo);
  EXPECT_GT(completo->quadros_do_wal, feito->quadros_do_wal);

  const fs::path wal = banco().native() + "-wal";
  const std::string bytes = ler_arquivo(wal);
  std::string estragado = bytes;
  estragado[32 + feito->quadros_do_wal * (24 + 4096) + 24 + 100] ^= 0x55;
  gravar_arquivo(wal, estragado);
  const auto torto = versao_do_arquivo(banco());
  ASSERT_TRUE(torto);
  EXPECT_EQ(torto->quadros_do_wal, feito->quadros_do_wal);
  EXPECT_EQ(torto->soma_do_wal, feito->soma_do_wal);

  gravar_arquivo(wal, bytes);
  const auto de_novo = versao_do_arquivo(banco());
  ASSERT_TRUE(de_novo);
  EXPECT_EQ(de_novo->quadros_do_wal, completo->quadros_do_wal);
  EXPECT_EQ(static_cast<int>(de_novo->quadros_do_wal), quadros_do_sqlite());
}

// A writer syncs a commit's frames in the log before it names them in the index ("-shm") that readers go by:
// the log's last commit is the readers' only once the index names it, or when there is no index to go by
// (the next connection rebuilds one from the log).
TEST_F(Versao, TheLogsLastCommitIsTheReadersOnlyOnceTheIndexNamesIt) {
  rodar("INSERT INTO t VALUES (1);");
  const fs::path indice = banco().native() + "-shm";
  const std::string sem_o_commit = ler_arquivo(indice);
  rodar("INSERT INTO t VALUES (2);");
  const std::string com_o_commit = ler_arquivo(indice);
  constexpr std::size_t kCabecalho = 48;
  ASSERT_GT(com_o_commit.size(), 2 * kCabecalho);
  std::string posto_pela_metade = com_o_commit;  // the second copy is put in place first
  posto_pela_metade.replace(0, kCabecalho, sem_o_commit, 0, kCabecalho);
  const struct {
    const char* caso;
    std::string indice;
    bool visivel;
  } casos[] = {
      {"named by the index", com_o_commit, true},
      {"index from before the commit", sem_o_commit, false},
      {"index header half put in place", posto_pela_metade, false},
      {"index to be rebuilt from the log", std::string(com_o_commit.size(), '\0'), true},
  };
  const auto versao = versao_do_arquivo(banco());
  ASSERT_TRUE(versao);
  for (const auto& caso : casos) {
    gravar_arquivo(indice, caso.indice);
    EXPECT_EQ(versao_do_arquivo(banco()), versao) << caso.caso;
    EXPECT_EQ(ultimo_commit_visivel(banco(), *versao), caso.visivel) << caso.caso;
  }
  gravar_arquivo(indice, com_o_commit);
  EXPECT_EQ(static_cast<int>(versao->quadros_do_wal), quadros_do_sqlite());
  // Without a log, the main file is all there is.
  sqlite3_close(outro_);
  outro_ = nullptr;
  ASSERT_FALSE(fs::exists(banco().native() + "-wal"));
  const auto sem_log = versao_do_arquivo(banco());
  ASSERT_TRUE(sem_log);
  EXPECT_TRUE(ultimo_commit_visivel(banco(), *sem_log));
}

}  // namespace
}  // namespace cvl::sqlite::teste
