#include "copias.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/teste/ambiente.hpp"
#include "cvl/teste/pasta_temporaria.hpp"
#include "cvl/teste/sqlite_direto.hpp"

namespace cvl::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A provider whose device state the test sets, counting pulls and write-backs.
class ProvedorFalso : public device::Provedor {
 public:
  Resultado<std::vector<device::Device>> listar() override { return std::vector<device::Device>{}; }
  Resultado<std::vector<DatabaseRef>> varrer(std::string_view, const device::ProgressoDeVarredura&) override {
    return std::vector<DatabaseRef>{};
  }
  Resultado<device::EstadoRemoto> estado_remoto(const DatabaseRef&) override {
    std::lock_guard lock(m_);
    return estado_;
  }
  Resultado<device::CopiaBaixada> baixar(const DatabaseRef& ref) override {
    ++puxadas;
    std::this_thread::sleep_for(20ms);  // long enough for a second caller to queue behind the cache lock
    if (falhar_puxada) return std::unexpected(novo_erro(CodigoDeErro::device_unreachable));
    std::lock_guard lock(m_);
    return device::CopiaBaixada{.pasta = "/pastas/" + ref.path, .estado = estado_};
  }
  Resultado<void> devolver(const DatabaseRef&, std::string_view,
                           const std::optional<device::EstadoRemoto>&) override {
    ++devolucoes;
    return {};
  }

  void mudar(std::string modificado, std::optional<device::EstadoDeArquivo> wal = std::nullopt) {
    std::lock_guard lock(m_);
    estado_ = {.tamanho = 4096, .modificado = std::move(modificado), .wal = std::move(wal), .assinatura = {}};
  }

  std::atomic<int> puxadas{0};
  std::atomic<int> devolucoes{0};
  std::atomic<bool> falhar_puxada{false};

 private:
  std::mutex m_;
  device::EstadoRemoto estado_{.tamanho = 4096, .modificado = "100", .wal = std::nullopt, .assinatura = {}};
};

DatabaseRef ref_local(std::string caminho, std::string pacote = "local.arquivo") {
  return DatabaseRef{.deviceId = "local",
                     .packageId = std::move(pacote),
                     .path = std::move(caminho),
                     .sizeBytes = 0,
                     .sidecars = {}};
}

DatabaseRef ref_do_aparelho(std::uint64_t tamanho = 4096) {
  return DatabaseRef{.deviceId = "emulator-5554",
                     .packageId = "com.exemplo.notas",
                     .path = "databases/notas.db",
                     .sizeBytes = tamanho,
                     .sidecars = {}};
}

// A fresh folder whose "cache" is the base of the working folders; removed, and the variable put back, at the
// end.
struct RaizComCache {
  RaizComCache() { ambiente.definir("XDG_CACHE_HOME", (raiz / "cache").string()); }
  teste::PastaTemporaria pasta{"cvl-copias"};
  const fs::path raiz = pasta.caminho();
  teste::VariaveisDeAmbiente ambiente;
};

TEST(ObterSnapshot, PullsOnlyWhenTheDeviceStateChanged) {
  const RaizComCache pastas;  // the records of the working folders lie under it
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  auto ref = ref_do_aparelho();
  EXPECT_EQ(*obter_snapshot(provedor, cache, ref), "/pastas/databases/notas.db");
  EXPECT_EQ(*obter_snapshot(provedor, cache, ref), "/pastas/databases/notas.db");
  EXPECT_EQ(provedor.puxadas, 1);
  provedor.mudar("100", device::EstadoDeArquivo{.tamanho = 32, .modificado = "101"});  // a "-wal" appeared
  EXPECT_TRUE(obter_snapshot(provedor, cache, ref));
  EXPECT_EQ(provedor.puxadas, 2);
  provedor.mudar("100", device::EstadoDeArquivo{.tamanho = 64, .modificado = "101"});  // it grew
  EXPECT_TRUE(obter_snapshot(provedor, cache, ref));
  provedor.mudar("100");  // and was folded away
  EXPECT_TRUE(obter_snapshot(provedor, cache, ref));
  EXPECT_EQ(provedor.puxadas, 4);
  // A reference from a new scan (another size) is the same database: its copy is current as it is.
  EXPECT_EQ(*obter_snapshot(provedor, cache, ref_do_aparelho(8192)), "/pastas/databases/notas.db");
  EXPECT_EQ(provedor.puxadas, 4);
}

TEST(ObterSnapshot, AnOlderReferenceIsNeverServedWhatANewerOnePulledForAnotherState) {
  const RaizComCache pastas;  // the records of the working folders lie under it
  // The folder holds what the last pull fetched, whichever reference asked for it: an older scan's
  // reference whose own pull saw the state the device is back in now must still pull again.
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const DatabaseRef antiga = ref_do_aparelho(4096);
  const DatabaseRef nova = ref_do_aparelho(8192);
  ASSERT_TRUE(obter_snapshot(provedor, cache, antiga).has_value());
  provedor.mudar("200");  // the app grows the database; a new scan sees it
  ASSERT_TRUE(obter_snapshot(provedor, cache, nova).has_value());
  EXPECT_EQ(provedor.puxadas, 2);
  provedor.mudar("100");  // and puts back the file it had
  {
    auto copia = copia_de_trabalho(provedor, cache, antiga, Uso::leitura);
    ASSERT_TRUE(copia.has_value());
    EXPECT_EQ(provedor.puxadas, 3);
    EXPECT_TRUE(copia->trava.sozinha.owns_lock());  // a pull holds the folder alone
  }
  // Now the folder holds that state, for either reference.
  ASSERT_TRUE(copia_de_trabalho(provedor, cache, nova, Uso::leitura).has_value());
  ASSERT_TRUE(copia_de_trabalho(provedor, cache, antiga, Uso::escrita).has_value());
  EXPECT_EQ(provedor.puxadas, 3);
}

TEST(ObterSnapshot, AFailedPullRecordsNothingAndTheNextCallTriesAgain) {
  const RaizComCache pastas;  // the records of the working folders lie under it
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  provedor.falhar_puxada = true;
  EXPECT_EQ(obter_snapshot(provedor, cache, ref_do_aparelho()).error().code,
            CodigoDeErro::device_unreachable);
  EXPECT_TRUE(cache.aparelho.vazio());
  provedor.falhar_puxada = false;
  EXPECT_TRUE(obter_snapshot(provedor, cache, ref_do_aparelho()).has_value());
  EXPECT_EQ(provedor.puxadas, 2);
}

TEST(ObterSnapshot, AFailedPullIntoAFolderMakesEveryUserOfThatFolderPullAgain) {
  const RaizComCache pastas;  // the records of the working folders lie under it
  // A pull that fails may already have rewritten some of the folder's files (a full disk), so no recorded
  // state may vouch for that folder any more: not this reference's, nor that of another reference to the
  // same database (an older scan's), whose recorded state still equals the device's.
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  ASSERT_TRUE(obter_snapshot(provedor, cache, ref_do_aparelho()).has_value());
  provedor.mudar("101");
  provedor.falhar_puxada = true;
  EXPECT_FALSE(obter_snapshot(provedor, cache, ref_do_aparelho(8192)).has_value());
  provedor.falhar_puxada = false;
  provedor.mudar("100");
  ASSERT_TRUE(obter_snapshot(provedor, cache, ref_do_aparelho()).has_value());
  EXPECT_EQ(provedor.puxadas, 3);
  // Another database of the same application keeps its copy.
  DatabaseRef outra = ref_do_aparelho();
  outra.path = "databases/outra.db";
  ASSERT_TRUE(obter_snapshot(provedor, cache, outra).has_value());
  provedor.mudar("101");
  provedor.falhar_puxada = true;
  EXPECT_FALSE(obter_snapshot(provedor, cache, ref_do_aparelho(8192)).has_value());
  provedor.falhar_puxada = false;
  provedor.mudar("100");
  ASSERT_TRUE(obter_snapshot(provedor, cache, outra).has_value());
  EXPECT_EQ(provedor.puxadas, 5);
}

TEST(ObterSnapshot, TwoDatabasesWhosePathsDifferOnlyInSlashAndUnderscoreKeepACopyEach) {
  const RaizComCache pastas;  // the records of the working folders lie under it
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  DatabaseRef a = ref_do_aparelho();
  a.path = "databases/a_b.db";
  DatabaseRef b = ref_do_aparelho();
  b.path = "databases/a/b.db";
  EXPECT_NE(identidade_do_banco(a), identidade_do_banco(b));
  EXPECT_EQ(*obter_snapshot(provedor, cache, a), "/pastas/databases/a_b.db");
  EXPECT_EQ(*obter_snapshot(provedor, cache, b), "/pastas/databases/a/b.db");
  EXPECT_EQ(*obter_snapshot(provedor, cache, a), "/pastas/databases/a_b.db");
  EXPECT_EQ(provedor.puxadas, 2);
  // Their folder locks are two: holding one does not hold the other.
  auto trava = cache.travar_pasta(identidade_do_banco(a));
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                return copia_de_trabalho(provedor, cache, b, Uso::escrita).has_value();
              }).get());
}

TEST(ObterSnapshot, CallersThatSeeTheSameChangePullOnce) {
  const RaizComCache pastas;  // the records of the working folders lie under it
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { EXPECT_TRUE(obter_snapshot(provedor, cache, ref_do_aparelho())); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(provedor.puxadas, 1);
}

TEST(ObterSnapshot, ACopyAnotherProcessRefilledOrChangedIsServedOnlyOnceMadeWholeAgain) {
  // Two caches over one base folder are two processes of the program sharing the working folders.
  const RaizComCache pastas;
  struct Caso {
    const char* nome;
    std::function<void(ProvedorFalso&, CacheDeSnapshot&)> no_outro;
    int puxadas;  // by the first process, after the other one's step
  };
  const Caso casos[] = {
      {"the other pulled the same state whole",
       [](ProvedorFalso& provedor, CacheDeSnapshot& outro) {
         EXPECT_TRUE(copia_de_trabalho(provedor, outro, ref_do_aparelho(), Uso::leitura));
       },
       1},
      {"the other took the copy to change it, and its write never reached the device",
       [](ProvedorFalso& provedor, CacheDeSnapshot& outro) {
         EXPECT_TRUE(copia_de_trabalho(provedor, outro, ref_do_aparelho(), Uso::escrita));
       },
       2},
      {"the other's pull failed part way",
       [](ProvedorFalso& provedor, CacheDeSnapshot& outro) {
         provedor.falhar_puxada = true;
         EXPECT_FALSE(copia_de_trabalho(provedor, outro, ref_do_aparelho(), Uso::leitura));
         provedor.falhar_puxada = false;
       },
       2},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fs::remove_all(pastas.raiz / "cache");
    ProvedorFalso provedor;
    CacheDeSnapshot um;
    CacheDeSnapshot outro;
    ASSERT_TRUE(copia_de_trabalho(provedor, um, ref_do_aparelho(), Uso::leitura));
    caso.no_outro(provedor, outro);
    const int do_outro = provedor.puxadas - 1;
    ASSERT_TRUE(copia_de_trabalho(provedor, um, ref_do_aparelho(), Uso::leitura));
    EXPECT_EQ(provedor.puxadas - do_outro, caso.puxadas);
    // Once made whole again, the copy serves without a pull.
    ASSERT_TRUE(copia_de_trabalho(provedor, um, ref_do_aparelho(), Uso::leitura));
    EXPECT_EQ(provedor.puxadas - do_outro, caso.puxadas);
  }
}

TEST(CopiaDeTrabalho, AWriteBackKeepsItsFolderFromBeingRefilledUntilItEnds) {
  const RaizComCache pastas;  // the folders' lock files lie under it
  // The write-back of one reference is under way when a newer reference to the same database (a new scan)
  // asks for its copy: its pull must wait, or the device would get a folder that is being rewritten.
  class ProvedorLento : public ProvedorFalso {
   public:
    // A real folder, as a write-back checks the copy it sends: an empty file is an empty database.
    ProvedorLento() { std::ofstream(pasta_ / "notas.db").flush(); }
    Resultado<device::CopiaBaixada> baixar(const DatabaseRef& ref) override {
      auto copia = CVL_TRY(ProvedorFalso::baixar(ref));
      copia.pasta = pasta_.string();
      return copia;
    }
    Resultado<void> devolver(const DatabaseRef& ref, std::string_view pasta,
                             const std::optional<device::EstadoRemoto>& esperado) override {
      devolvendo = true;
      std::this_thread::sleep_for(100ms);
      puxadas_durante_a_devolucao = puxadas.load() - 1;
      mudar("101");  // the device file is the pushed one now
      devolvendo = false;
      return ProvedorFalso::devolver(ref, pasta, esperado);
    }
    std::atomic<bool> devolvendo{false};
    std::atomic<int> puxadas_durante_a_devolucao{-1};

   private:
    teste::PastaTemporaria pasta_temporaria_{"cvl-copias"};
    const fs::path pasta_ = pasta_temporaria_.caminho();
  };
  ProvedorLento provedor;
  CacheDeSnapshot cache;
  std::atomic<bool> fim{false};
  std::thread escrita([&] {
    auto copia = copia_de_trabalho(provedor, cache, ref_do_aparelho(), Uso::escrita);
    EXPECT_TRUE(copia.has_value());
    if (copia) {
      EXPECT_TRUE(gravar_na_origem(provedor, ref_do_aparelho(), *copia).has_value());
    }
    fim = true;
  });
  while (!provedor.devolvendo && !fim)
    std::this_thread::yield();
  auto outra = copia_de_trabalho(provedor, cache, ref_do_aparelho(8192), Uso::leitura);
  escrita.join();
  ASSERT_TRUE(outra.has_value());
  EXPECT_EQ(provedor.puxadas_durante_a_devolucao, 0);
  EXPECT_EQ(provedor.puxadas, 2);
}

// A device working folder whose "-wal" still holds a committed row, as a pull of a busy app leaves it. With
// `leitor`, the connection that wrote it stays open inside a read transaction and is given back: the log
// cannot be emptied while it lasts.
std::unique_ptr<teste::ConexaoDireta> pasta_com_wal(const fs::path& pasta, bool leitor) {
  fs::create_directories(pasta);
  auto db = std::make_unique<teste::ConexaoDireta>(pasta / "notas.db");
  db->executar(
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x);"
      "INSERT INTO t VALUES ('no log');");
  EXPECT_GT(fs::file_size(pasta / "notas.db-wal"), 0u);
  if (leitor) {
    db->executar("BEGIN; SELECT count(*) FROM t;");
    return db;
  }
  // Closing would fold the log: copy the files aside as a pull would have fetched them.
  fs::path copia = pasta.string() + "-copia";
  fs::create_directories(copia);
  for (const char* nome : {"notas.db", "notas.db-wal"})
    fs::copy_file(pasta / nome, copia / nome);
  db.reset();
  fs::remove_all(pasta);
  fs::rename(copia, pasta);
  return nullptr;
}

TEST(GravarNaOrigem, AWorkingCopysLogIsFoldedBeforeTheMainFileGoesBackOrNothingGoesBack) {
  const teste::PastaTemporaria pasta("cvl-copias");
  const fs::path& raiz = pasta.caminho();
  ProvedorFalso provedor;

  const fs::path dobravel = raiz / "dobravel";
  pasta_com_wal(dobravel, false);
  ASSERT_TRUE(gravar_na_origem(
                  provedor, ref_do_aparelho(),
                  CopiaTravada{.trava = {}, .pasta = dobravel.string(), .estado = device::EstadoRemoto{}})
                  .has_value());
  EXPECT_EQ(provedor.devolucoes, 1);
  std::error_code ec;
  EXPECT_EQ(fs::exists(dobravel / "notas.db-wal") ? fs::file_size(dobravel / "notas.db-wal") : 0u, 0u);
  // The main file alone now holds the row.
  fs::remove(dobravel / "notas.db-shm", ec);
  EXPECT_EQ(teste::linhas_sql(dobravel / "notas.db", "SELECT x FROM t"), std::vector<std::string>{"no log"});

  // A log that stays (a reader holds it; the wait for it lasts the busy time-out) sends nothing back.
  auto leitor = pasta_com_wal(raiz / "presa", true);
  auto r = gravar_na_origem(
      provedor, ref_do_aparelho(),
      CopiaTravada{.trava = {}, .pasta = (raiz / "presa").string(), .estado = device::EstadoRemoto{}});
  leitor.reset();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
  EXPECT_EQ(provedor.devolucoes, 1);
}

TEST(GravarNaOrigem, ALocalWriteNeverGoesOverWhatAnotherProgramCommittedSinceTheCopy) {
  // Both ways a change reaches a local file: the whole working copy after a statement, and a cell edit made
  // in the file itself (after which the working copy is taken afresh).
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  struct Caso {
    const char* modo;
    bool outro_escreve;
  };
  for (const bool celula : {false, true}) {
    for (const Caso c :
         {Caso{"DELETE", false}, Caso{"DELETE", true}, Caso{"WAL", false}, Caso{"WAL", true}}) {
      const std::string nome =
          std::string(c.modo) + (c.outro_escreve ? "-outro" : "") + (celula ? "-celula" : "-copia");
      SCOPED_TRACE(nome);
      const fs::path banco = pastas.raiz / (nome + ".db");
      teste::executar_sql(banco, std::string("PRAGMA journal_mode=") + c.modo +
                                     "; CREATE TABLE t (x); INSERT INTO t VALUES ('antes');");
      const DatabaseRef ref = ref_local(banco.string());

      auto copia = copia_de_trabalho(provedor, cache, ref, Uso::escrita);
      ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
      if (!celula) teste::executar_sql(fs::path(copia->pasta) / banco.filename(), "UPDATE t SET x = 'nossa'");
      if (c.outro_escreve) teste::executar_sql(banco, "INSERT INTO t VALUES ('do outro')");

      auto r = celula ? gravar_celula(provedor, cache, motor, ref, *copia, "t", 1, "x",
                                      sqlite::Cell{std::string("nossa")})
                      : gravar_na_origem(provedor, ref, *copia);
      if (c.outro_escreve) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
        EXPECT_EQ(teste::linhas_sql(banco, "SELECT x FROM t ORDER BY rowid"),
                  (std::vector<std::string>{"antes", "do outro"}));
      } else {
        ASSERT_TRUE(r.has_value()) << r.error().mensagem();
        EXPECT_EQ(teste::linhas_sql(banco, "SELECT x FROM t ORDER BY rowid"),
                  std::vector<std::string>{"nossa"});
        EXPECT_EQ(teste::linhas_sql(fs::path(copia->pasta) / banco.filename(), "SELECT x FROM t"),
                  std::vector<std::string>{"nossa"});
      }
      EXPECT_EQ(teste::linhas_sql(banco, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
  }
  EXPECT_EQ(provedor.devolucoes, 0);
}

std::string bytes_de(const fs::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

TEST(GravarNaOrigem, AWorkingCopyThatFailsItsCheckNeverGoesBack) {
  const RaizComCache pastas;
  const fs::path& raiz = pastas.raiz;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  // Damages a copy the way a program without defensive mode can: a schema written by hand.
  const auto estragar = [](const fs::path& arquivo) {
    teste::executar_sql(
        arquivo,
        "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql = 'CREATE TABLE t (' WHERE name = 't';");
  };

  const fs::path do_aparelho = raiz / "aparelho";
  fs::create_directories(do_aparelho);
  teste::executar_sql(do_aparelho / "notas.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  estragar(do_aparelho / "notas.db");
  auto r = gravar_na_origem(
      provedor, ref_do_aparelho(),
      CopiaTravada{.trava = {}, .pasta = do_aparelho.string(), .estado = device::EstadoRemoto{}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::corrupt);
  EXPECT_EQ(provedor.devolucoes, 0);

  const fs::path banco = raiz / "local.db";
  teste::executar_sql(banco, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const std::string antes = bytes_de(banco);
  const DatabaseRef ref = ref_local(banco.string());
  auto copia = copia_de_trabalho(provedor, cache, ref, Uso::escrita);
  ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
  estragar(fs::path(copia->pasta) / "local.db");
  r = gravar_na_origem(provedor, ref, *copia);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::corrupt);
  EXPECT_EQ(bytes_de(banco), antes);
}

TEST(CopiaDeTrabalho, TheCommandsWayInChecksTheReferenceBeforeAnyLockOrDevice) {
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  DatabaseRef ruim = ref_do_aparelho();
  ruim.deviceId = "..";
  const auto r = copia_de_trabalho(provedor, cache, ruim, Uso::leitura);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(r.error().details.at("campo"), "deviceId");
  EXPECT_EQ(provedor.puxadas, 0);
}

// What a read of the working copy shows: the first column of `sql`'s rows, as text, through the engine (a
// read-only connection, so reading never changes the copy).
std::vector<std::string> ler_copia(const sqlite::Motor& motor, const std::string& pasta,
                                   const std::string& sql) {
  auto pagina =
      motor.executar_leitura(pasta, Instrucao{.sql = sql, .somente_leitura = true},
                             sqlite::PedidoDePagina{.ordem = std::nullopt, .offset = 0, .limit = 5000});
  EXPECT_TRUE(pagina.has_value()) << pagina.error().mensagem();
  std::vector<std::string> linhas;
  if (!pagina) return linhas;
  for (const auto& linha : pagina->rows) {
    if (const auto* texto = std::get_if<std::string>(&linha[0])) {
      linhas.push_back(*texto);
    } else if (const auto* inteiro = std::get_if<std::int64_t>(&linha[0])) {
      linhas.push_back(std::to_string(*inteiro));
    } else {
      linhas.push_back("?");
    }
  }
  return linhas;
}

// The same through the working copy of `ref` taken for reading, as a tool's read takes it.
std::vector<std::string> ler_ao_copiar(device::Provedor& provedor, CacheDeSnapshot& cache,
                                       const sqlite::Motor& motor, const DatabaseRef& ref,
                                       const std::string& sql) {
  auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
  EXPECT_TRUE(copia.has_value()) << copia.error().mensagem();
  return copia ? ler_copia(motor, copia->pasta, sql) : std::vector<std::string>{};
}

// A write statement on `ref` as the commands run one: the copy for a write, the statement, the write-back.
Resultado<std::uint64_t> escrever_sql(ProvedorFalso& provedor, CacheDeSnapshot& cache,
                                      const sqlite::Motor& motor, const DatabaseRef& ref,
                                      const std::string& sql) {
  auto copia = CVL_TRY(copia_de_trabalho(provedor, cache, ref, Uso::escrita));
  return concluir_escrita(
      provedor, cache, ref, copia,
      motor.executar_escrita(copia.pasta, Instrucao{.sql = sql, .somente_leitura = false}));
}

struct stat estado_de(const fs::path& arquivo) {
  struct stat st {};
  EXPECT_EQ(::stat(arquivo.c_str(), &st), 0) << arquivo;
  return st;
}

// Puts a file's modification time back, as a change within one second on a file system of coarse times (or a
// program that restores times) leaves it.
void repor_modificacao(const fs::path& arquivo, const struct stat& antes) {
  const timespec tempos[2] = {antes.st_atim, antes.st_mtim};
  EXPECT_EQ(::utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0), 0) << arquivo;
}

TEST(CopiaLocal, AnUnchangedFileKeepsItsCopyAndAChangedOneIsAlwaysSeen) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  // Each change leaves the main file's size and modification time (and the "-wal"'s) as they were.
  struct Caso {
    const char* nome;
    const char* criar;
    std::function<void(const fs::path&, teste::ConexaoDireta*)> mudar;
    std::vector<std::string> depois;
  };
  const std::vector<Caso> casos = {
      {"rewritten in place by another file of the same size",
       "PRAGMA journal_mode=DELETE;",
       [](const fs::path& banco, teste::ConexaoDireta*) {
         const fs::path outro = banco.string() + ".outro";
         teste::executar_sql(outro, "CREATE TABLE t (x); INSERT INTO t VALUES ('aaa'), ('zzz'), ('ccc');");
         const std::string bytes = bytes_de(outro);
         ASSERT_EQ(bytes.size(), fs::file_size(banco));
         const struct stat antes = estado_de(banco);
         std::ofstream(banco, std::ios::binary | std::ios::trunc)
             .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         repor_modificacao(banco, antes);
       },
       {"aaa", "zzz", "ccc"}},
      {"a commit in rollback-journal mode",
       "PRAGMA journal_mode=DELETE;",
       [](const fs::path& banco, teste::ConexaoDireta*) {
         const struct stat antes = estado_de(banco);
         teste::executar_sql(banco, "UPDATE t SET x = 'qqq' WHERE x = 'bbb'");
         ASSERT_EQ(static_cast<off_t>(fs::file_size(banco)), antes.st_size);
         repor_modificacao(banco, antes);
       },
       {"aaa", "qqq", "ccc"}},
      {"a reset of the -wal and a commit of the same size",
       "PRAGMA journal_mode=WAL;",
       [](const fs::path& banco, teste::ConexaoDireta* escritor) {
         const fs::path wal = banco.string() + "-wal";
         const struct stat principal = estado_de(banco);
         const struct stat antes = estado_de(wal);
         // RESTART folds the log into the file; the next commit writes the log from its start, new salts.
         escritor->executar("PRAGMA wal_checkpoint(RESTART); UPDATE t SET x = 'qqq' WHERE x = 'bbb'");
         ASSERT_EQ(estado_de(wal).st_size, antes.st_size);
         repor_modificacao(wal, antes);
         repor_modificacao(banco, principal);
       },
       {"aaa", "qqq", "ccc"}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path banco = pastas.raiz / (std::string(caso.nome).substr(0, 8) + ".db");
    teste::executar_sql(banco, std::string(caso.criar) + "CREATE TABLE t (x);");
    // Kept open, so a "-wal" stays beside the file as beside a running app's.
    std::optional<teste::ConexaoDireta> escritor;
    escritor.emplace(banco);
    escritor->executar("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES ('aaa'), ('bbb'), ('ccc')");
    const DatabaseRef ref = ref_local(banco.string());
    const std::string sql = "SELECT x FROM t ORDER BY rowid";

    // Reads after the first find the same copy: a new one would start from an empty folder, without the mark
    // (a name the engine takes for a companion, never for the main file).
    const auto ler_sem_copiar = [&](int vezes, const std::vector<std::string>& esperadas) {
      for (int i = 0; i < vezes; ++i) {
        auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
        ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
        EXPECT_EQ(ler_copia(motor, copia->pasta, sql), esperadas);
        const fs::path marca = fs::path(copia->pasta) / "marca-shm";
        EXPECT_TRUE(i == 0 || fs::exists(marca)) << "copied again at read " << i;
        std::ofstream{marca};
      }
    };
    ler_sem_copiar(3, {"aaa", "bbb", "ccc"});
    caso.mudar(banco, &*escritor);
    for (int i = 0; i < 2; ++i) {
      auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
      ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
      EXPECT_EQ(ler_copia(motor, copia->pasta, sql), caso.depois);
      copia = {};
      auto aberta = copia_de_arquivo_local(cache, banco.string());
      ASSERT_TRUE(aberta.has_value()) << aberta.error().mensagem();
      EXPECT_EQ(ler_copia(motor, aberta->pasta, sql), caso.depois);
    }
    // Once nobody else holds the file, reads of it keep their copy too.
    escritor.reset();
    ler_sem_copiar(1, caso.depois);
    ler_sem_copiar(3, caso.depois);
  }
}

// A database in journal mode `modo` whose table t holds `linhas` rows of (0, 300 random bytes).
fs::path banco_de_linhas(const fs::path& banco, const char* modo, int linhas) {
  teste::executar_sql(banco, std::string("PRAGMA journal_mode=") + modo +
                                 "; CREATE TABLE t (v, enchimento);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(linhas) +
                                 ") INSERT INTO t SELECT 0, randomblob(300) FROM n;");
  return banco;
}

// Another program commits again and again, each time through a new connection (so in WAL mode its log
// appears with the committed frames and is folded in and taken away at its close), while copies are taken:
// every read shows at least what was committed before it began, and once the other program stops, the
// next read shows its last commit.
TEST(CopiaLocal, ACommitWhileTheCopyIsTakenOrRecordedIsNeverMissedByTheNextRead) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  for (const char* modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    const fs::path banco = banco_de_linhas(pastas.raiz / (std::string(modo) + "-novo.db"), modo, 2000);
    std::atomic<int> feitos{0};
    std::atomic<bool> parar{false};
    std::thread outro([&] {
      for (int i = 1; i <= 150 && !parar; ++i) {
        teste::executar_sql(banco, "PRAGMA busy_timeout = 10000; UPDATE t SET v = " + std::to_string(i));
        feitos = i;
      }
    });
    const DatabaseRef ref = ref_local(banco.string());
    const auto ler = [&] {
      return ler_ao_copiar(provedor, cache, motor, ref,
                           "SELECT COUNT(DISTINCT v) FROM t UNION ALL SELECT max(v) FROM t");
    };
    for (int i = 0; i < 30; ++i) {
      const int antes = feitos;
      const auto lido = ler();
      ASSERT_EQ(lido.size(), 2u);
      EXPECT_EQ(lido[0], "1");
      EXPECT_GE(std::stoi(lido[1]), antes);
    }
    parar = true;
    outro.join();
    EXPECT_EQ(ler(), (std::vector<std::string>{"1", std::to_string(feitos.load())}));
  }
}

// Writes `bytes` over the start of `arquivo` in place, as a program that has it mapped writes it.
void escrever_no_lugar(const fs::path& arquivo, const std::string& bytes) {
  const int fd = ::open(arquivo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << arquivo;
  EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())) << arquivo;
  ::close(fd);
}

// Another program's commit is in its log, but not yet in the index that readers go by (a writer syncs its
// frames before it names them there): a read then gets the state before that commit, and once the commit is
// everyone's, the next read (of this process or of the next one) shows it, never that earlier copy.
TEST(CopiaLocal, ACommitInTheLogThatReadersDoNotSeeYetIsNeverTheKeyOfAnOlderCopy) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  const fs::path banco = pastas.raiz / "indice-atrasado.db";
  const fs::path indice = banco.string() + "-shm";
  teste::executar_sql(banco, "PRAGMA journal_mode=WAL; CREATE TABLE t (x);");
  teste::ConexaoDireta outro(banco);  // keeps the index alive, as the other program's open connection does
  outro.executar("PRAGMA wal_autocheckpoint=0; INSERT INTO t VALUES ('um')");
  const std::string sem_o_commit = bytes_de(indice);
  outro.executar("INSERT INTO t VALUES ('dois')");
  const std::string com_o_commit = bytes_de(indice);
  ASSERT_NE(sem_o_commit, com_o_commit);
  const DatabaseRef ref = ref_local(banco.string());
  const std::string sql = "SELECT x FROM t ORDER BY rowid";
  const auto ler = [&](CacheDeSnapshot& de) { return ler_ao_copiar(provedor, de, motor, ref, sql); };

  escrever_no_lugar(indice, sem_o_commit);
  EXPECT_EQ(ler(cache), std::vector<std::string>{"um"});
  escrever_no_lugar(indice, com_o_commit);
  EXPECT_EQ(ler(cache), (std::vector<std::string>{"um", "dois"}));
  CacheDeSnapshot do_proximo_processo;
  EXPECT_EQ(ler(do_proximo_processo), (std::vector<std::string>{"um", "dois"}));
}

// Another program's log already started over (its file keeps its old length), and its next commit fits
// inside it; with the log's times put back (the main file's are untouched by a commit to the log), only the
// log's frames tell the commit: a write then never goes over it, and a read sees it.
TEST(CopiaLocal, ACommitInsideALogThatStartedOverIsSeenAndNeverWrittenOver) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  const fs::path banco = pastas.raiz / "reiniciado.db";
  const fs::path wal = banco.string() + "-wal";
  teste::executar_sql(banco, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); CREATE TABLE enchimento (b);");
  teste::ConexaoDireta outro(banco);
  outro.executar(
      "PRAGMA wal_autocheckpoint=0; INSERT INTO enchimento VALUES (randomblob(20000));"
      "PRAGMA wal_checkpoint(RESTART); INSERT INTO t VALUES ('aaa');");
  const DatabaseRef ref = ref_local(banco.string());
  const std::string sql = "SELECT x FROM t ORDER BY rowid";
  // A commit of the other program that leaves sizes and times as they were.
  const auto commit_escondido = [&](const std::string& valor) {
    const struct stat principal = estado_de(banco);
    const struct stat log = estado_de(wal);
    outro.executar("INSERT INTO t VALUES ('" + valor + "')");
    ASSERT_EQ(estado_de(wal).st_size, log.st_size);
    repor_modificacao(wal, log);
    const struct stat depois = estado_de(banco);
    ASSERT_EQ(depois.st_mtim.tv_nsec, principal.st_mtim.tv_nsec);
    ASSERT_EQ(depois.st_ctim.tv_nsec, principal.st_ctim.tv_nsec);
  };
  const auto ler = [&] { return ler_ao_copiar(provedor, cache, motor, ref, sql); };

  EXPECT_EQ(ler(), std::vector<std::string>{"aaa"});
  commit_escondido("bbb");
  const auto feita = escrever_sql(provedor, cache, motor, ref, "INSERT INTO t VALUES ('nosso')");
  ASSERT_TRUE(feita.has_value()) << feita.error().mensagem();
  EXPECT_EQ(teste::linhas_sql(banco, sql), (std::vector<std::string>{"aaa", "bbb", "nosso"}));

  EXPECT_EQ(ler(), (std::vector<std::string>{"aaa", "bbb", "nosso"}));
  outro.executar("PRAGMA wal_checkpoint(RESTART); INSERT INTO t VALUES ('ccc');");
  EXPECT_EQ(ler(), (std::vector<std::string>{"aaa", "bbb", "nosso", "ccc"}));
  commit_escondido("ddd");
  EXPECT_EQ(ler(), (std::vector<std::string>{"aaa", "bbb", "nosso", "ccc", "ddd"}));
}

std::size_t descritores_abertos() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entrada : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Each copy in use keeps a connection (three open files) so its reads skip rebuilding the log's index; a run
// that opens many files must not keep one per file, and a copy that gave its connection up reads as well.
TEST(CopiaLocal, ManyFilesDoNotKeepADescriptorOpenEachAndEveryCopyStillReadsRight) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  constexpr int kArquivos = 100;
  std::vector<fs::path> bancos;
  for (int i = 0; i < kArquivos; ++i) {
    bancos.push_back(pastas.raiz / ("banco-" + std::to_string(i) + ".db"));
    teste::executar_sql(bancos.back(), "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (" +
                                           std::to_string(i) + ");");
  }
  const std::size_t antes = descritores_abertos();
  for (const fs::path& banco : bancos) {
    ASSERT_TRUE(copia_de_trabalho(provedor, cache, ref_local(banco.string()), Uso::leitura).has_value());
  }
  EXPECT_LT(descritores_abertos() - antes, static_cast<std::size_t>(kArquivos));
  // The first file changes after its copy gave the connection up, the last while its copy keeps one.
  for (const int i : {0, kArquivos - 1}) {
    teste::executar_sql(bancos[i], "UPDATE t SET x = x + 1000");
    auto copia = copia_de_trabalho(provedor, cache, ref_local(bancos[i].string()), Uso::leitura);
    ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
    EXPECT_EQ(ler_copia(motor, copia->pasta, "SELECT x FROM t"),
              std::vector<std::string>{std::to_string(i + 1000)});
  }
}

// A WAL file whose app closed it has no "-wal"; our first read makes an empty one beside it, which holds no
// commit: the file's state is the same, so its copy is taken once and kept.
TEST(CopiaLocal, AWalFileWithNoLogIsCopiedOnceThoughOurReadLeavesAnEmptyLog) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  const fs::path banco = pastas.raiz / "fechado.db";
  teste::executar_sql(banco, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES ('aaa');");
  ASSERT_FALSE(fs::exists(banco.string() + "-wal"));
  const DatabaseRef ref = ref_local(banco.string());
  for (int i = 0; i < 3; ++i) {
    auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
    ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
    EXPECT_EQ(ler_copia(motor, copia->pasta, "SELECT x FROM t"), std::vector<std::string>{"aaa"});
    // A new copy starts from an empty folder, without the mark.
    const fs::path marca = fs::path(copia->pasta) / "marca-shm";
    EXPECT_TRUE(i == 0 || fs::exists(marca)) << "copied again at read " << i;
    std::ofstream{marca};
  }
}

// The rows of a new copy are counted from the snapshot it is taken from, while it is taken, and kept as that
// copy's counts: the engine's table list then finds them, and they are the copy's own rows.
TEST(CopiaLocal, ANewCopysRowsAreCountedFromItsSnapshotOnce) {
  const RaizComCache pastas;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor(contagens_da_copia);
  for (const char* modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    const fs::path banco = banco_de_linhas(pastas.raiz / (std::string(modo) + "-contado.db"), modo, 1234);
    teste::ConexaoDireta outro(banco);  // a "-wal" stays beside a WAL file, as beside a running app's
    outro.executar("PRAGMA wal_autocheckpoint=0; DELETE FROM t WHERE rowid > 1200; CREATE TABLE u (x)");
    auto copia = copia_de_arquivo_local(cache, banco.string());
    ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
    const fs::path principal = fs::path(copia->pasta) / banco.filename();
    const auto registro = contagens_da_copia(principal);
    ASSERT_TRUE(registro);
    const std::string texto = bytes_de(*registro);
    EXPECT_NE(texto.find("\n1200 8 tabela:t\n"), std::string::npos) << texto;
    EXPECT_NE(texto.find("\n0 8 tabela:u\n"), std::string::npos) << texto;
    const auto tabelas = motor.abrir(copia->pasta);
    ASSERT_TRUE(tabelas.has_value()) << tabelas.error().mensagem();
    ASSERT_EQ(tabelas->size(), 2u);
    EXPECT_EQ((*tabelas)[0].rowCount, 1200u);
    EXPECT_EQ((*tabelas)[1].rowCount, 0u);
  }
}

// Another program commits again and again while the copies are taken: every copy holds one committed state
// (all rows carry the same number) and is a sound database.
TEST(CopiaLocal, ACommitDuringTheCopyNeverGivesATornCopy) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  for (const char* modo : {"DELETE", "WAL"}) {
    SCOPED_TRACE(modo);
    const fs::path banco = banco_de_linhas(pastas.raiz / (std::string(modo) + ".db"), modo, 3000);
    std::atomic<bool> parar{false};
    std::thread outro([&] {
      teste::ConexaoDireta escritor(banco);
      escritor.executar("PRAGMA busy_timeout = 10000");
      for (int i = 0; i < 400 && !parar; ++i)
        escritor.executar("UPDATE t SET v = v + 1");
    });
    const DatabaseRef ref = ref_local(banco.string());
    for (int i = 0; i < 25; ++i) {
      auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
      ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
      EXPECT_EQ(
          ler_copia(motor, copia->pasta, "SELECT COUNT(DISTINCT v) FROM t UNION ALL SELECT COUNT(*) FROM t"),
          (std::vector<std::string>{"1", "3000"}));
      EXPECT_EQ(ler_copia(motor, copia->pasta, "PRAGMA quick_check"), std::vector<std::string>{"ok"});
    }
    parar = true;
    outro.join();
  }
}

// Another program commits one row at a time while reads go on, each the way a tool's read goes (the copy's
// check, then the engine's read with its kept count): every answer is one committed state whose count is
// its own rows', never older than a commit finished before the read began nor than an earlier answer; once
// the other program stops, the next read has every row.
TEST(CopiaLocal, ReadsWhileAnotherProgramCommitsAreNeverOlderThanWhatWasCommittedBefore) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  constexpr int kCommits = 300;
  for (const char* modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    const fs::path banco = pastas.raiz / (std::string("vivo-") + modo + ".db");
    teste::executar_sql(banco, std::string("PRAGMA journal_mode=") + modo + "; CREATE TABLE t (x);");
    std::atomic<int> confirmadas{0};
    std::thread outro([&] {
      teste::ConexaoDireta escritor(banco);
      escritor.executar("PRAGMA busy_timeout = 10000");
      for (int i = 1; i <= kCommits; ++i) {
        escritor.executar("INSERT INTO t VALUES (" + std::to_string(i) + ")");
        confirmadas = i;
      }
    });
    const DatabaseRef ref = ref_local(banco.string());
    const auto ler = [&]() -> std::optional<std::size_t> {
      auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
      if (!copia) return std::nullopt;  // an error is an answer; a stale page is not
      auto pagina =
          motor.executar_leitura(copia->pasta, Instrucao{.sql = "SELECT x FROM t", .somente_leitura = true},
                                 sqlite::PedidoDePagina{.ordem = std::nullopt, .offset = 0, .limit = 5000});
      if (!pagina) return std::nullopt;
      EXPECT_EQ(pagina->total, pagina->rows.size());
      for (std::size_t i = 0; i < pagina->rows.size(); ++i) {
        const auto* x = std::get_if<std::int64_t>(&pagina->rows[i][0]);
        EXPECT_TRUE(x != nullptr && *x == static_cast<std::int64_t>(i + 1)) << "row " << i;
      }
      return pagina->rows.size();
    };
    std::size_t anterior = 0;
    for (int lidas = 0; confirmadas < kCommits || lidas < 20; ++lidas) {
      const auto antes = static_cast<std::size_t>(confirmadas.load());
      const auto linhas = ler();
      if (!linhas) continue;
      EXPECT_GE(*linhas, antes);
      EXPECT_GE(*linhas, anterior);
      anterior = *linhas;
    }
    outro.join();
    EXPECT_EQ(ler(), std::optional<std::size_t>(kCommits));
    EXPECT_EQ(ler(), std::optional<std::size_t>(kCommits));
  }
}

// Readers and a writer of the program on one database: readers share the copy, the writer holds it alone, so
// no reader ever sees a copy that a write or a refresh has half done.
TEST(CopiaLocal, ReadersNeverSeeAHalfWrittenCopy) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  const fs::path banco = pastas.raiz / "compartilhado.db";
  teste::executar_sql(banco,
                      "PRAGMA journal_mode=WAL; CREATE TABLE t (v, enchimento);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                      " INSERT INTO t SELECT 0, randomblob(300) FROM n;");
  const DatabaseRef ref = ref_local(banco.string());
  std::atomic<int> escritas{0};
  std::thread escritor([&] {
    for (int i = 0; i < 8; ++i) {
      const auto feita = escrever_sql(provedor, cache, motor, ref, "UPDATE t SET v = v + 1");
      EXPECT_TRUE(feita.has_value()) << feita.error().mensagem();
      ++escritas;
    }
  });
  std::vector<std::thread> leitores;
  leitores.reserve(4);
  for (int l = 0; l < 4; ++l) {
    leitores.emplace_back([&] {
      int visto = -1;
      for (int i = 0; i < 15; ++i) {
        auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
        ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
        const auto linhas = ler_copia(motor, copia->pasta,
                                      "SELECT COUNT(DISTINCT v) FROM t UNION ALL SELECT COUNT(*) FROM t "
                                      "UNION ALL SELECT MIN(v) FROM t");
        ASSERT_EQ(linhas.size(), 3u);
        EXPECT_EQ(linhas[0], "1");
        EXPECT_EQ(linhas[1], "2000");
        // Never older than what this reader saw before.
        EXPECT_GE(std::stoi(linhas[2]), visto);
        visto = std::stoi(linhas[2]);
      }
    });
  }
  escritor.join();
  for (auto& leitor : leitores)
    leitor.join();
  EXPECT_EQ(escritas, 8);
  EXPECT_EQ(teste::linhas_sql(banco, "SELECT DISTINCT v FROM t"), std::vector<std::string>{"8"});
}

TEST(CopiaLocal, ReadersOfAnUpToDateCopyShareItAndAWriterWaitsForThemAll) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const fs::path banco = pastas.raiz / "lido.db";
  teste::executar_sql(banco, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  for (const DatabaseRef& ref : {ref_local(banco.string()), ref_do_aparelho()}) {
    SCOPED_TRACE(ref.deviceId);
    // The first read takes the copy; the ones after it find it up to date.
    ASSERT_TRUE(copia_de_trabalho(provedor, cache, ref, Uso::leitura).has_value());
    auto primeira = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
    ASSERT_TRUE(primeira.has_value());
    // Taken while the first is held: it would never come if readers queued behind each other.
    auto segunda =
        std::async(std::launch::async, [&] { return copia_de_trabalho(provedor, cache, ref, Uso::leitura); });
    ASSERT_EQ(segunda.wait_for(10s), std::future_status::ready);
    auto outra = segunda.get();
    ASSERT_TRUE(outra.has_value());
    EXPECT_EQ(outra->pasta, primeira->pasta);

    std::atomic<bool> escreveu{false};
    auto escrita = std::async(std::launch::async, [&] {
      auto copia = copia_de_trabalho(provedor, cache, ref, Uso::escrita);
      escreveu = true;
      return copia.has_value();
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(escreveu);
    primeira = {};
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(escreveu);
    outra = {};
    ASSERT_EQ(escrita.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(escrita.get());
  }
}

// A cell edit of a local file goes in with no copy before it: its guard reads the file's state under the
// write lock and keeps it until the edit, so another program's commit waits for the edit (it is refused at
// once without a wait) and then lands beside it; the working copy then is the file's new state.
TEST(GravarNaOrigem, ALocalCellEditHoldsTheFileFromItsReadToItsWrite) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  for (const char* modo : {"DELETE", "WAL"}) {
    SCOPED_TRACE(modo);
    const fs::path banco = pastas.raiz / (std::string(modo) + "-reservado.db");
    teste::executar_sql(banco, std::string("PRAGMA journal_mode=") + modo +
                                   "; CREATE TABLE t (x); INSERT INTO t VALUES ('antes');");
    const DatabaseRef ref = ref_local(banco.string());
    auto copia = copia_de_trabalho(provedor, cache, ref, Uso::celula);
    ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
    sqlite3* outro = nullptr;
    ASSERT_EQ(sqlite3_open(banco.c_str(), &outro), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(outro, "INSERT INTO t VALUES ('do outro')", nullptr, nullptr, nullptr),
              SQLITE_BUSY);
    auto r =
        gravar_celula(provedor, cache, motor, ref, *copia, "t", 1, "x", sqlite::Cell{std::string("nossa")});
    ASSERT_TRUE(r.has_value()) << r.error().mensagem();
    EXPECT_EQ(sqlite3_exec(outro, "INSERT INTO t VALUES ('do outro')", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(outro);
    EXPECT_EQ(teste::linhas_sql(banco, "SELECT x FROM t ORDER BY rowid"),
              (std::vector<std::string>{"nossa", "do outro"}));
    EXPECT_EQ(teste::linhas_sql(fs::path(copia->pasta) / banco.filename(), "SELECT x FROM t"),
              std::vector<std::string>{"nossa"});
    copia = {};
    EXPECT_EQ(ler_ao_copiar(provedor, cache, motor, ref, "SELECT x FROM t ORDER BY rowid"),
              (std::vector<std::string>{"nossa", "do outro"}));
  }
}

// Another program commits again and again while cell edits go into the file: every edit answered ok is in
// the file, every one refused is `database_locked` and left its row as it was, and the other program's
// commits all stay.
TEST(GravarNaOrigem, CellEditsBesideAProgramThatCommitsAllTheTimeKeepEveryAnsweredChange) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  constexpr int kEdicoes = 40;
  for (const char* modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    const fs::path banco = banco_de_linhas(pastas.raiz / (std::string(modo) + "-ocupado.db"), modo, kEdicoes);
    teste::executar_sql(banco, "CREATE TABLE outro (n)");
    std::atomic<bool> parar{false};
    std::atomic<int> commits{0};
    std::thread outro([&] {
      teste::ConexaoDireta escritor(banco);
      escritor.executar("PRAGMA busy_timeout = 10000");
      while (!parar) {
        escritor.executar("INSERT INTO outro VALUES (1)");
        ++commits;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const DatabaseRef ref = ref_local(banco.string());
    std::vector<bool> feitas;
    for (int i = 1; i <= kEdicoes; ++i) {
      auto copia = copia_de_trabalho(provedor, cache, ref, Uso::celula);
      ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
      auto r = gravar_celula(provedor, cache, motor, ref, *copia, "t", i, "v", sqlite::Cell{std::int64_t{i}});
      if (!r) {
        EXPECT_EQ(r.error().code, CodigoDeErro::database_locked) << r.error().mensagem();
      }
      feitas.push_back(r.has_value());
    }
    parar = true;
    outro.join();
    const auto valores = teste::linhas_sql(banco, "SELECT v FROM t ORDER BY rowid");
    ASSERT_EQ(valores.size(), static_cast<std::size_t>(kEdicoes));
    for (int i = 1; i <= kEdicoes; ++i)
      EXPECT_EQ(valores[i - 1], feitas[i - 1] ? std::to_string(i) : "0") << "row " << i;
    EXPECT_EQ(teste::linhas_sql(banco, "SELECT count(*) FROM outro"),
              std::vector<std::string>{std::to_string(commits.load())});
    std::cout << modo << ": " << std::ranges::count(feitas, true) << " of " << kEdicoes
              << " edits went in beside " << commits << " commits\n";
  }
}

// A local cell edit, as the command makes it: the copy for the edit, then the edit.
Resultado<void> editar(ProvedorFalso& provedor, CacheDeSnapshot& cache, const sqlite::Motor& motor,
                       const DatabaseRef& ref, std::int64_t rowid, const std::string& valor,
                       const std::optional<std::string>& anterior = std::nullopt) {
  auto copia = CVL_TRY(copia_de_trabalho(provedor, cache, ref, Uso::celula));
  std::optional<sqlite::Cell> mostrado;
  if (anterior) mostrado = sqlite::Cell{*anterior};
  return gravar_celula(provedor, cache, motor, ref, copia, "t", rowid, "x", sqlite::Cell{valor}, mostrado);
}

// A file with table t of 'aaa', 'bbb', 'ccc' in journal mode `modo`; in WAL mode another program keeps it
// open with its log (`outro`), as a running app does.
fs::path banco_de_tres(const fs::path& banco, const char* modo, std::optional<teste::ConexaoDireta>& outro) {
  teste::executar_sql(banco, std::string("PRAGMA journal_mode=") + modo +
                                 "; CREATE TABLE t (x); INSERT INTO t VALUES ('aaa'), ('bbb'), ('ccc');");
  if (std::string_view(modo) == "WAL") {
    outro.emplace(banco);
    outro->executar("PRAGMA wal_autocheckpoint=0; CREATE TABLE vizinha (n)");
  }
  return banco;
}

// Our own cell edit brings the recorded copy to the file's new state without copying the file again (the
// copy's folder keeps a mark a new copy would not have), for this process and the next; a commit of another
// program before the edit, or right after it, is never lost from the copy; and a table with a trigger (whose
// effect may differ from one run to the next) gets a fresh copy, never a replay.
TEST(CopiaLocal, OurOwnCellEditBringsTheCopyAlongAndAnotherProgramsCommitIsNeverLost) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  const sqlite::MotorSqlite motor;
  const std::string sql = "SELECT x FROM t ORDER BY rowid";
  for (const char* modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    CacheDeSnapshot cache;
    std::optional<teste::ConexaoDireta> outro;
    const fs::path banco = banco_de_tres(pastas.raiz / (std::string(modo) + "-seguida.db"), modo, outro);
    const DatabaseRef ref = ref_local(banco.string());
    const auto marcar = [&](CacheDeSnapshot& de) {
      auto copia = copia_de_trabalho(provedor, de, ref, Uso::leitura);
      EXPECT_TRUE(copia.has_value()) << copia.error().mensagem();
      if (copia) std::ofstream(fs::path(copia->pasta) / "marca-shm").close();
    };
    const auto marcada = [&](CacheDeSnapshot& de) {
      auto copia = copia_de_trabalho(provedor, de, ref, Uso::leitura);
      EXPECT_TRUE(copia.has_value()) << copia.error().mensagem();
      return copia && fs::exists(fs::path(copia->pasta) / "marca-shm");
    };

    ASSERT_EQ(ler_ao_copiar(provedor, cache, motor, ref, sql),
              (std::vector<std::string>{"aaa", "bbb", "ccc"}));
    marcar(cache);
    auto r = editar(provedor, cache, motor, ref, 1, "um", "aaa");
    ASSERT_TRUE(r.has_value()) << r.error().mensagem();
    EXPECT_TRUE(marcada(cache)) << "the edit copied the file again";
    EXPECT_EQ(ler_ao_copiar(provedor, cache, motor, ref, sql),
              (std::vector<std::string>{"um", "bbb", "ccc"}));
    CacheDeSnapshot do_proximo_processo;
    EXPECT_TRUE(marcada(do_proximo_processo));
    EXPECT_EQ(ler_ao_copiar(provedor, do_proximo_processo, motor, ref, sql),
              (std::vector<std::string>{"um", "bbb", "ccc"}));

    // Between the copy and the edit, and right after the edit.
    teste::executar_sql(banco, "UPDATE t SET x = 'dois' WHERE rowid = 2");
    r = editar(provedor, cache, motor, ref, 3, "tres", "ccc");
    ASSERT_TRUE(r.has_value()) << r.error().mensagem();
    EXPECT_EQ(ler_ao_copiar(provedor, cache, motor, ref, sql),
              (std::vector<std::string>{"um", "dois", "tres"}));
    r = editar(provedor, cache, motor, ref, 1, "uno", "um");
    ASSERT_TRUE(r.has_value()) << r.error().mensagem();
    teste::executar_sql(banco, "UPDATE t SET x = 'deux' WHERE rowid = 2");
    for (CacheDeSnapshot* de : {&cache, &do_proximo_processo}) {
      EXPECT_EQ(ler_ao_copiar(provedor, *de, motor, ref, sql),
                (std::vector<std::string>{"uno", "deux", "tres"}));
    }
    EXPECT_EQ(teste::linhas_sql(banco, sql), (std::vector<std::string>{"uno", "deux", "tres"}));

    // A trigger that writes a random value: the copy must hold the file's value, not a second draw.
    teste::executar_sql(banco,
                        "CREATE TABLE sorteio (n); CREATE TRIGGER sortear AFTER UPDATE ON t BEGIN "
                        "INSERT INTO sorteio VALUES (random()); END;");
    ASSERT_EQ(ler_ao_copiar(provedor, cache, motor, ref, sql),
              (std::vector<std::string>{"uno", "deux", "tres"}));
    r = editar(provedor, cache, motor, ref, 2, "dos", "deux");
    ASSERT_TRUE(r.has_value()) << r.error().mensagem();
    const std::string sorteado = "SELECT CAST(n AS TEXT) FROM sorteio";
    EXPECT_EQ(ler_ao_copiar(provedor, cache, motor, ref, sorteado), teste::linhas_sql(banco, sorteado));
  }
}

// A WAL file whose app left its log and closed (no connection of anyone else): our edits keep the log as
// they found it, so the copy taken after the first edit stands for the file and the next edit follows it
// instead of copying the file again.
TEST(CopiaLocal, AFileLeftWithItsLogKeepsItThroughOurEditsAndItsCopyFollowsThem) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  CacheDeSnapshot cache;
  const sqlite::MotorSqlite motor;
  const fs::path banco = pastas.raiz / "deixado.db";
  sqlite3* app = nullptr;
  ASSERT_EQ(sqlite3_open(banco.c_str(), &app), SQLITE_OK);
  ASSERT_EQ(sqlite3_db_config(app, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(app,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (x);"
                         "INSERT INTO t VALUES ('aaa'), ('bbb'), ('ccc');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(app);
  const fs::path wal = banco.string() + "-wal";
  ASSERT_GT(fs::file_size(wal), 0u);
  const DatabaseRef ref = ref_local(banco.string());
  const std::string sql = "SELECT x FROM t ORDER BY rowid";

  auto r = editar(provedor, cache, motor, ref, 1, "um", "aaa");
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_GT(fs::file_size(wal), 0u);
  auto copia = copia_de_trabalho(provedor, cache, ref, Uso::leitura);
  ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
  const fs::path marca = fs::path(copia->pasta) / "marca-shm";
  std::ofstream(marca).close();
  copia = {};
  r = editar(provedor, cache, motor, ref, 2, "dois", "bbb");
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_TRUE(fs::exists(marca)) << "the edit copied the file again";
  EXPECT_EQ(teste::linhas_sql(banco, sql), (std::vector<std::string>{"um", "dois", "ccc"}));
  CacheDeSnapshot do_proximo_processo;
  for (CacheDeSnapshot* de : {&cache, &do_proximo_processo})
    EXPECT_EQ(ler_ao_copiar(provedor, *de, motor, ref, sql), (std::vector<std::string>{"um", "dois", "ccc"}));
}

// The table list after our own edit has the rows' counts of the file's new state: kept from the copy's
// record where an update cannot change them, and counted again where a constraint that resolves conflicts by
// REPLACE let the edit delete another row.
TEST(CopiaLocal, TheCountsAfterOurOwnEditAreTheNewStates) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  const sqlite::MotorSqlite motor(contagens_da_copia);
  struct Caso {
    const char* tabela;
    const char* valor;
    std::uint64_t linhas;
  };
  for (const Caso caso : {Caso{"CREATE TABLE t (x)", "nova", 3},
                          Caso{"CREATE TABLE t (x UNIQUE ON CONFLICT REPLACE)", "ccc", 2}}) {
    SCOPED_TRACE(caso.tabela);
    CacheDeSnapshot cache;
    const fs::path banco = pastas.raiz / (std::to_string(caso.linhas) + "-contado.db");
    teste::executar_sql(banco, std::string("PRAGMA journal_mode=DELETE; ") + caso.tabela +
                                   "; INSERT INTO t VALUES ('aaa'), ('bbb'), ('ccc');");
    const DatabaseRef ref = ref_local(banco.string());
    auto aberta = copia_de_arquivo_local(cache, banco.string());
    ASSERT_TRUE(aberta.has_value()) << aberta.error().mensagem();
    ASSERT_EQ(motor.abrir(aberta->pasta).value().at(0).rowCount, 3u);
    aberta = {};
    const auto r = editar(provedor, cache, motor, ref, 1, caso.valor, "aaa");
    ASSERT_TRUE(r.has_value()) << r.error().mensagem();
    EXPECT_EQ(teste::linhas_sql(banco, "SELECT count(*) FROM t"),
              std::vector<std::string>{std::to_string(caso.linhas)});
    for (int i = 0; i < 2; ++i) {
      CacheDeSnapshot deste_ou_do_proximo;
      auto copia = copia_de_arquivo_local(i == 0 ? cache : deste_ou_do_proximo, banco.string());
      ASSERT_TRUE(copia.has_value()) << copia.error().mensagem();
      const auto tabelas = motor.abrir(copia->pasta);
      ASSERT_TRUE(tabelas.has_value()) << tabelas.error().mensagem();
      EXPECT_EQ(tabelas->at(0).rowCount, caso.linhas);
    }
  }
}

// A kill of the process at any step of a cell edit (before, during or after the file's write, the copy's
// change or its record) leaves the file with the edit or without it, and the next process never takes a copy
// that differs from the file.
TEST(CopiaLocal, AKillAtAnyStepOfACellEditLeavesNoCopyThatDiffersFromTheFile) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  const sqlite::MotorSqlite motor;
  const std::string sql = "SELECT x FROM t ORDER BY rowid";
  for (const char* modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    std::optional<teste::ConexaoDireta> outro;
    const fs::path banco = banco_de_tres(pastas.raiz / (std::string(modo) + "-morto.db"), modo, outro);
    const DatabaseRef ref = ref_local(banco.string());
    for (int rodada = 0; rodada < 12; ++rodada) {
      SCOPED_TRACE(rodada);
      // The child tells of each edit that went in, so that the kill falls within its later edits however
      // slowly a loaded machine runs the first.
      int feitas[2];
      ASSERT_EQ(::pipe(feitas), 0);
      // A fork copies none of this process's threads, but every lock as it stands: the thread that removes
      // old copies is first left idle, so that the child finds none of its locks held.
      device::esvaziar_lixeira();
      const pid_t filho = ::fork();
      if (filho == 0) {
        ::close(feitas[0]);
        CacheDeSnapshot dele;
        for (int i = 0; i < 100000; ++i) {
          (void)ler_ao_copiar(provedor, dele, motor, ref, sql);
          if (editar(provedor, dele, motor, ref, 1 + i % 3, std::to_string(rodada) + "-" + std::to_string(i)))
            (void)!::write(feitas[1], "e", 1);
        }
        ::_exit(0);
      }
      ::close(feitas[1]);
      ASSERT_GT(filho, 0);
      pollfd primeira{.fd = feitas[0], .events = POLLIN, .revents = 0};
      const bool editou = ::poll(&primeira, 1, 120'000) == 1;
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + 2500 * rodada));
      ::kill(filho, SIGKILL);
      ::close(feitas[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(filho, &status, 0), filho);
      ASSERT_TRUE(editou) << "the child made no edit";
      // The file as any program finds it now (a hot journal rolled back), then our next process's reads.
      const auto no_arquivo = teste::linhas_sql(banco, sql);
      CacheDeSnapshot do_proximo_processo;
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ler_ao_copiar(provedor, do_proximo_processo, motor, ref, sql), no_arquivo);
    }
    // The children's edits did reach the file.
    EXPECT_NE(teste::linhas_sql(banco, sql), (std::vector<std::string>{"aaa", "bbb", "ccc"}));
  }
}

// Another program commits between our edits (to another table, and once to the edited row itself after the
// row was shown): every edit with no commit of anyone else inside its own write goes in and is in the file
// and the copy; the one whose row changed since it was shown is refused and the other program's value stays.
TEST(GravarNaOrigem, ACellEditGoesInWhenOtherCommitsComeOnlyBetweenEdits) {
  const RaizComCache pastas;
  ProvedorFalso provedor;
  const sqlite::MotorSqlite motor;
  for (const char* modo : {"WAL", "DELETE"}) {
    SCOPED_TRACE(modo);
    CacheDeSnapshot cache;
    std::optional<teste::ConexaoDireta> outro;
    const fs::path banco = banco_de_tres(pastas.raiz / (std::string(modo) + "-entre.db"), modo, outro);
    teste::executar_sql(banco, "CREATE TABLE alheia (n)");
    const DatabaseRef ref = ref_local(banco.string());
    const auto valor = [&](int rowid) {
      return ler_ao_copiar(provedor, cache, motor, ref,
                           "SELECT x FROM t WHERE rowid = " + std::to_string(rowid));
    };
    for (int i = 0; i < 20; ++i) {
      const int rowid = 1 + i % 3;
      const auto mostrado = valor(rowid);
      ASSERT_EQ(mostrado.size(), 1u);
      teste::executar_sql(banco, "INSERT INTO alheia VALUES (" + std::to_string(i) + ")");
      const std::string novo = "v" + std::to_string(i);
      const auto r = editar(provedor, cache, motor, ref, rowid, novo, mostrado[0]);
      ASSERT_TRUE(r.has_value()) << i << ": " << r.error().mensagem();
      EXPECT_EQ(teste::linhas_sql(banco, "SELECT x FROM t WHERE rowid = " + std::to_string(rowid)),
                std::vector<std::string>{novo});
      EXPECT_EQ(valor(rowid), std::vector<std::string>{novo});
    }
    const auto mostrado = valor(2);
    teste::executar_sql(banco, "UPDATE t SET x = 'do outro' WHERE rowid = 2");
    ASSERT_FALSE(editar(provedor, cache, motor, ref, 2, "nossa", mostrado[0]).has_value());
    EXPECT_EQ(teste::linhas_sql(banco, "SELECT x FROM t WHERE rowid = 2"),
              std::vector<std::string>{"do outro"});
    EXPECT_EQ(valor(2), std::vector<std::string>{"do outro"});
    EXPECT_EQ(teste::linhas_sql(banco, "SELECT count(*) FROM alheia"), std::vector<std::string>{"20"});
  }
}

}  // namespace
}  // namespace cvl::desktop
