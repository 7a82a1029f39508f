/*
 * Tests the adb device provider against a fake adb and a fake device tree that the AparelhoFalso
 * fixture provides, covering device listing, scans of debuggable packages for SQLite files, remote
 * state queries, pulls into a private cache folder and write-backs of an edited copy. Each test
 * lays out files under the fake device's data folders and may add hook scripts, failure patterns
 * or wrapper adb executables that fail, flood or kill partway through. It then checks the
 * provider's result together with the adb argument lists recorded by chamadas(). DevolverTest
 * builds on ProvedorAdbTest: its SetUp pulls a database and leaves an edited main file beside an
 * emptied log, so every write-back test starts from a real pull. The names in kCanarios, together
 * with canario(), show that no shell ever ran a file name as a command.
 */
#include "cvl/device/provedor_adb.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "aparelho_falso.hpp"
#include "cvl/device/provedor_composto.hpp"
#include "cvl/teste/sqlite_direto.hpp"

namespace cvl::device {
namespace {

using teste::banco;
using teste::escrever;
using teste::ler;
using Argv = std::vector<std::string>;
namespace fs = std::filesystem;

// The package every fixture database lives under; SetUp registers it as debuggable, and the scan
// tests expect it quoted with single quotes inside the run-as listing commands.
constexpr const char* kPacote = "com.example.notes";

// Names that run a command if any shell ever reads them unquoted.
const std::string kCanarios[] = {
    "x'; touch $CANARY; '.db",
    "$(touch $CANARY).db",
    "`touch $CANARY`.db",
    "a \"b\" ;c $HOME.db",
};

// A temporary file of a write-back: "cvl_", the lock folder's tag, the database's tag, the process and a
// random part.
const std::regex kTemporarioNosso("/data/local/tmp/cvl_[0-9a-f]{16}_[0-9a-f]{16}_[0-9]+_[0-9a-f]{16}");

// Returns only the permission bits, because the 07777 mask drops the file type, so the result
// compares directly with 0700 or 0660; a failed stat is recorded as a test failure and the zeroed
// mode is still returned.
mode_t modo(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Whole seconds of the modification time as decimal text, the form in which the remote state's
// modificado field is compared in these tests.
std::string mtime(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return std::to_string(st.st_mtime);
}

// Fixture whose every test starts with one authorized device "emu" that holds the debuggable
// fixture package, and with a provider built on the fake adb executable's path.
class ProvedorAdbTest : public teste::AparelhoFalso {
 protected:
  // The base SetUp runs first; the device and the package are registered before the provider is
  // made, so the provider sees them from its first call.
  void SetUp() override {
    AparelhoFalso::SetUp();
    // A line in the layout of `adb devices -l`; its model and device fields become the expected
    // Device "Pixel_7"/"emu64" in ListsDevicesInTheRealLayout.
    aparelho("emu device product:sdk model:Pixel_7 device:emu64 transport_id:1");
    // The "debuggable" flag lets run-as work for the package; packages without it are skipped by
    // the scan and refused by pulls with not_debuggable.
    pacote("emu", std::string(kPacote) + " debuggable");
    provedor_ = novo_provedor_adb(adb());
  }

  // Maps a path relative to the app's data folder onto the host file the fake device serves for
  // it, so tests can write and inspect device files directly.
  fs::path no_aparelho(const std::string& caminho) const { return dados("emu", kPacote) / caminho; }

  // Builds a reference for the fixture package on "emu"; companheiros become the sidecars, the
  // companion files known at scan time, which a pull may find changed on the device.
  DatabaseRef ref(const std::string& caminho, std::vector<std::string> companheiros = {}) const {
    return DatabaseRef{.deviceId = "emu",
                       .packageId = kPacote,
                       .path = caminho,
                       .sizeBytes = 0,
                       .sidecars = std::move(companheiros)};
  }

  // Built in SetUp from the fake adb path; tests that need a misbehaving adb build their own
  // provider from a wrapper script instead.
  std::unique_ptr<Provedor> provedor_;
};

TEST_F(ProvedorAdbTest, ListsDevicesInTheRealLayout) {
  // An unauthorized device reports no product, model or device fields, so its expected entry
  // repeats the serial in the second field and leaves the third empty.
  aparelho("R58M123 unauthorized usb:1-1 transport_id:2");
  const auto r = provedor_->listar();
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  const std::vector<Device> esperados = {
      {"emu", "Pixel_7", "emu64", EstadoDoAparelho::device, Plataforma::android},
      {"R58M123", "R58M123", "", EstadoDoAparelho::unauthorized, Plataforma::android},
  };
  EXPECT_EQ(*r, esperados);
  // A listing costs exactly one adb invocation, and the "-l" flag is what yields the model and
  // device fields.
  EXPECT_EQ(chamadas(), (std::vector<Argv>{{"devices", "-l"}}));
}

TEST_F(ProvedorAdbTest, ConcurrentListsRunAtTheSameTime) {
  // Each fake call waits inside `devices` until the other one is there too.
  escrever(arvore_ / "barrier", "2");
  // Both threads go through one composite provider; with a barrier of 2 each fake call waits for
  // the other, so the two lists only succeed if the composite lets them run at once instead of
  // queuing.
  ProvedorComposto composto(novo_provedor_adb(adb()));
  // Both results start as a timeout error, so a thread that never assigns its result still shows
  // up as a failure.
  Resultado<std::vector<Device>> a = std::unexpected(novo_erro(CodigoDeErro::timeout));
  Resultado<std::vector<Device>> b = a;
  std::thread t1([&] { a = composto.listar(); });
  std::thread t2([&] { b = composto.listar(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.has_value()) << a.error().mensagem();
  ASSERT_TRUE(b.has_value()) << b.error().mensagem();
  // Only "emu" is registered, so one device; checking a alone suffices since both calls see the
  // same fake tree.
  EXPECT_EQ(a->size(), 1u);
}

// Collects every scan event in arrival order so a test can compare the whole sequence; the
// returned callback captures this, so the Varredura must outlive the scan call.
struct Varredura {
  std::vector<EtapaDeVarredura> etapas;
  ProgressoDeVarredura progresso() {
    return [this](const EtapaDeVarredura& e) { etapas.push_back(e); };
  }
};

TEST_F(ProvedorAdbTest, ScansDebuggableUserPackagesForDatabases) {
  escrever(no_aparelho("databases/notes.db"), banco("a"));
  escrever(no_aparelho("databases/notes.db-wal"), "w");
  escrever(no_aparelho("databases/notes.db-journal"), "j");
  escrever(no_aparelho("databases/notes.txt"), banco());  // not named .db
  // Named .db but lacking the SQLite header, so the search script's 15-byte header check leaves it
  // out.
  escrever(no_aparelho("files/cache.db"), "not a database");
  // The extension matches regardless of case, and its "-shm" becomes a sidecar.
  escrever(no_aparelho("top.DB"), banco("top"));
  escrever(no_aparelho("top.DB-shm"), "s");
  // Not debuggable: `run-as $p true` fails in the script, which then skips the package.
  pacote("emu", "com.locked.app");
  escrever(dados("emu", "com.locked.app") / "databases/x.db", banco());
  // Debuggable but marked system; the `-3` flag of `pm list packages` keeps it out of the search.
  pacote("emu", "com.android.sys debuggable system");
  escrever(dados("emu", "com.android.sys") / "databases/x.db", banco());

  Varredura v;
  auto r = provedor_->varrer("emu", v.progresso());
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  // Only notes.db and top.DB pass: notes.txt fails on its name, cache.db on its header, and the
  // two other packages are never searched.
  ASSERT_EQ(r->size(), 2u);
  // The start event carries the total, then one PacoteVarrido per database numbered 1..2 of 2,
  // each naming the package where that database was found.
  ASSERT_EQ(v.etapas.size(), 3u);
  EXPECT_EQ(v.etapas[0], EtapaDeVarredura(VarreduraIniciada{2}));
  for (std::uint64_t i = 1; i <= 2; ++i) {
    EXPECT_EQ(v.etapas[i], EtapaDeVarredura(PacoteVarrido{kPacote, i, 2}));
  }
  auto bancos = *r;
  // Sorted by path because this test does not fix the order of the results.
  std::sort(bancos.begin(), bancos.end(), [](auto& x, auto& y) { return x.path < y.path; });
  // banco("a") is 17 bytes and banco("top") 19, one byte over the 16 of banco() per character; the
  // "./" that find prints is dropped from each path, and the sidecars keep the order -wal, then
  // -journal.
  EXPECT_EQ(bancos[0], (DatabaseRef{"emu",
                                    kPacote,
                                    "databases/notes.db",
                                    17,
                                    {"databases/notes.db-wal", "databases/notes.db-journal"}}));
  EXPECT_EQ(bancos[1], (DatabaseRef{"emu", kPacote, "top.DB", 19, {"top.DB-shm"}}));

  const auto argvs = chamadas();
  // One search script plus one listing per folder holding a database: "databases" and ".".
  ASSERT_EQ(argvs.size(), 3u);
  ASSERT_EQ(argvs[0].size(), 4u);
  EXPECT_EQ(Argv(argvs[0].begin(), argvs[0].begin() + 3), (Argv{"-s", "emu", "shell"}));
  // Pinning the length catches any change to the script, even one that leaves the comparison below
  // misreadable.
  EXPECT_EQ(argvs[0][3].size(), 346u);
  // For each third-party package of user 0 the script skips packages where run-as fails, finds
  // every file, reads its first 15 bytes and, for those equal to "SQLite format 3", prints
  // "package|path|size".
  EXPECT_EQ(argvs[0][3],
            "for p in $(pm list packages --user 0 -3 | sed \"s/package://\"); do"
            "   run-as $p true 2>/dev/null || continue;"
            "   run-as $p find . -type f 2>/dev/null | while read f; do"
            "     h=$(run-as $p head -c 15 \"$f\" 2>/dev/null);"
            "     case \"$h\" in \"SQLite format 3\")"
            "       s=$(run-as $p stat -c %s \"$f\" 2>/dev/null);"
            "       echo \"$p|$f|$s\";;"
            "     esac;"
            "   done;"
            " done");
  // One listing per folder; they may run in any order.
  std::vector<Argv> listagens(argvs.begin() + 1, argvs.end());
  std::sort(listagens.begin(), listagens.end());
  // Each listing runs `ls -l` under run-as with package and folder in single quotes; top.DB lies
  // in the data folder itself, so its folder is '.'.
  EXPECT_EQ(listagens,
            (std::vector<Argv>{{"-s", "emu", "shell", "run-as 'com.example.notes' ls -l '.'"},
                               {"-s", "emu", "shell", "run-as 'com.example.notes' ls -l 'databases'"}}));
}

// Many databases in shared folders: each folder of each package is listed once, the events keep the order of
// the results, and each goes out only after its own folder was listed.
TEST_F(ProvedorAdbTest, ScanEventsStayInOrderAndEachFolderIsListedOnce) {
  // A second debuggable package whose folder "d0" must be listed apart from the fixture package's
  // "d0".
  pacote("emu", "com.other.app debuggable");
  std::vector<std::string> pastas;
  pastas.reserve(12);
  for (int p = 0; p < 12; ++p)
    pastas.push_back("d" + std::to_string(p));
  // 30 databases spread over 12 folders: database b goes to folder b % 12 (b17 lands in d5), and
  // every third one (b % 3 == 0) gets a -wal.
  for (int b = 0; b < 30; ++b) {
    const std::string caminho = pastas[static_cast<std::size_t>(b % 12)] + "/b" + std::to_string(b) + ".db";
    escrever(no_aparelho(caminho), banco());
    if (b % 3 == 0) escrever(no_aparelho(caminho + "-wal"), "w");
  }
  // The same folder name in another package is another folder.
  escrever(dados("emu", "com.other.app") / "d0/o.db", banco());
  escrever(dados("emu", "com.other.app") / "d0/o.db-journal", "j");

  std::vector<std::string> listadas_antes;
  std::vector<EtapaDeVarredura> etapas;
  std::vector<DatabaseRef> vistas;
  // For each database event the callback records which listing commands the fake adb had logged by
  // then.
  auto r = provedor_->varrer("emu", [&](const EtapaDeVarredura& etapa) {
    etapas.push_back(etapa);
    if (!std::holds_alternative<PacoteVarrido>(etapa)) return;
    // The fake adb logs a call before it answers, so the log already holds the listing this event needs.
    std::string comandos;
    for (const Argv& argv : chamadas()) {
      if (argv.size() == 4 && argv[3].find(" ls -l ") != std::string::npos) comandos += argv[3] + "\n";
    }
    listadas_antes.push_back(std::move(comandos));
  });
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  // 30 databases of the fixture package plus o.db of the other one; the events are the start plus
  // one per database.
  ASSERT_EQ(r->size(), 31u);
  ASSERT_EQ(etapas.size(), 32u);
  EXPECT_EQ(etapas[0], EtapaDeVarredura(VarreduraIniciada{31}));
  for (std::size_t i = 0; i < r->size(); ++i) {
    const DatabaseRef& b = (*r)[i];
    SCOPED_TRACE(b.packageId + " " + b.path);
    // Event i + 1 belongs to result i and counts it as i + 1 of 31, so the events follow the order
    // of the results.
    EXPECT_EQ(etapas[i + 1], EtapaDeVarredura(PacoteVarrido{b.packageId, i + 1, 31}));
    // Worked example: for "d5/b17.db" the folder is "d5", and the listing "run-as
    // 'com.example.notes' ls -l 'd5'" must be in the log before this event went out.
    const std::string pasta = b.path.substr(0, b.path.rfind('/'));
    const std::string listagem = "run-as '" + b.packageId + "' ls -l '" + pasta + "'\n";
    EXPECT_NE(listadas_antes[i].find(listagem), std::string::npos);
    std::vector<std::string> esperados;
    if (b.packageId == "com.other.app") {
      esperados = {b.path + "-journal"};
    } else if (std::stoi(b.path.substr(b.path.rfind("/b") + 2)) % 3 == 0) {
      esperados = {b.path + "-wal"};
    }
    EXPECT_EQ(b.sidecars, esperados);
  }
  std::vector<std::string> listagens;
  for (const Argv& argv : chamadas()) {
    if (argv.size() == 4 && argv[3].find(" ls -l ") != std::string::npos) listagens.push_back(argv[3]);
  }
  std::sort(listagens.begin(), listagens.end());
  // After sorting, no two adjacent listings are equal, so no folder was listed twice.
  EXPECT_EQ(std::adjacent_find(listagens.begin(), listagens.end()), listagens.end());
  // 13 listings: folders d0..d11 of the fixture package and d0 of com.other.app.
  EXPECT_EQ(listagens.size(), 13u);
}

// The folders are listed while the search still runs: from its second database on, the search waits (at most
// 30 s) until a listing has been asked for, so a scan that listed only after the search would be late. The
// answer and the events stay those of a scan done in turn, a folder that cannot be listed included.
TEST_F(ProvedorAdbTest, FoldersAreListedWhileTheSearchStillRuns) {
  // Four databases in three folders, two of them sharing folder c.
  const std::vector<std::string> caminhos = {"a/um.db", "b/dois.db", "c/tres.db", "c/quatro.db"};
  for (const auto& c : caminhos)
    escrever(no_aparelho(c), banco());
  escrever(no_aparelho("a/um.db-wal"), "w");
  escrever(no_aparelho("c/tres.db-journal"), "j");
  // Listing folder c fails, so both of its databases come without companions, tres.db's journal
  // included.
  falhar("emu", "ls c");
  const fs::path vistas = raiz_ / "vistas";
  const fs::path gancho = raiz_ / "esperar-listagem.sh";
  // The hook's first run only writes "primeira" and returns; every later run polls the fake adb
  // log up to 600 times 0.05 s for a " ls -l " call and appends "junto" if one appeared, "tarde"
  // if not.
  escrever(gancho, "[ -e '" + vistas.string() + "' ] || { echo primeira > '" + vistas.string() +
                       "'; exit 0; }\n"
                       "i=0; while ! grep -aq ' ls -l ' '" +
                       (arvore_ / "log").string() +
                       "' && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done\n" + "grep -aq ' ls -l ' '" +
                       (arvore_ / "log").string() + "' && echo junto >> '" + vistas.string() +
                       "' || echo tarde >> '" + vistas.string() + "'\n");
  // The hook is tied to the stat commands that the fake device runs during the search, one per
  // database found.
  escrever(arvore_ / "emu" / "during", gancho.string() + " stat *\n");

  Varredura v;
  auto r = provedor_->varrer("emu", v.progresso());
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  // No "tarde" means every stat after the first saw a listing already asked for.
  EXPECT_EQ(ler(vistas).find("tarde"), std::string::npos) << ler(vistas);
  ASSERT_EQ(r->size(), caminhos.size());
  ASSERT_EQ(v.etapas.size(), caminhos.size() + 1);
  EXPECT_EQ(v.etapas[0], EtapaDeVarredura(VarreduraIniciada{caminhos.size()}));
  std::map<std::string, std::vector<std::string>> companheiros;
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ(v.etapas[i + 1], EtapaDeVarredura(PacoteVarrido{kPacote, i + 1, caminhos.size()}));
    companheiros[(*r)[i].path] = (*r)[i].sidecars;
  }
  // c/tres.db has no sidecar although its journal exists, because folder c could not be listed.
  EXPECT_EQ(companheiros,
            (std::map<std::string, std::vector<std::string>>{
                {"a/um.db", {"a/um.db-wal"}}, {"b/dois.db", {}}, {"c/quatro.db", {}}, {"c/tres.db", {}}}));
}

TEST_F(ProvedorAdbTest, AScanThatFindsNothingSendsOnlyTheStart) {
  Varredura v;
  auto r = provedor_->varrer("emu", v.progresso());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  // With no database found, only the start event goes out, with a total of 0.
  EXPECT_EQ(v.etapas, (std::vector<EtapaDeVarredura>{VarreduraIniciada{0}}));
}

TEST_F(ProvedorAdbTest, AFailedScanSendsNoEvent) {
  aparelho("R58 unauthorized");
  Varredura v;
  auto r = provedor_->varrer("R58", v.progresso());
  ASSERT_FALSE(r.has_value());
  // An unauthorized device fails with permission_denied before the start event, so a failed scan
  // sends no event at all.
  EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
  EXPECT_TRUE(v.etapas.empty());
}

TEST_F(ProvedorAdbTest, AFolderThatCannotBeListedGivesNoCompanions) {
  escrever(no_aparelho("databases/notes.db"), banco());
  escrever(no_aparelho("databases/notes.db-wal"), "w");
  // Only the listing fails; the database itself is still found and reported.
  falhar("emu", "ls databases");
  Varredura v;
  auto r = provedor_->varrer("emu", v.progresso());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0].sidecars.empty());
  // The start event and the one database event still go out.
  EXPECT_EQ(v.etapas.size(), 2u);
}

TEST_F(ProvedorAdbTest, ScansHostileNamesWithoutRunningThem) {
  for (const auto& nome : kCanarios) {
    // Each canary gets a folder "d " plus its name minus ".db", e.g. "$(touch $CANARY).db" lies in
    // "d $(touch $CANARY)", so folder and file both carry the shell characters and a space.
    const std::string pasta = "d " + nome.substr(0, nome.size() - 3);
    escrever(no_aparelho(fmt::format("{}/{}", pasta, nome)), banco());
    escrever(no_aparelho(fmt::format("{}/{}-wal", pasta, nome)), "w");
  }
  Varredura v;
  auto r = provedor_->varrer("emu", v.progresso());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), std::size(kCanarios));
  for (const auto& b : *r) {
    // Each database still gets exactly its own -wal, so the listing of such a folder was parsed
    // correctly.
    EXPECT_EQ(b.sidecars, std::vector<std::string>{b.path + "-wal"}) << b.path;
    // The reported path names the file as it is on the device, unaltered.
    EXPECT_TRUE(fs::exists(no_aparelho(b.path))) << b.path;
  }
  // The canary file is absent, so no name was ever run as a command.
  EXPECT_FALSE(fs::exists(canario()));
}

TEST_F(ProvedorAdbTest, RemoteStateReadsTheMainFileAndItsWal) {
  escrever(no_aparelho("databases/notes.db"), banco("12345"));
  auto sem_wal = provedor_->estado_remoto(ref("databases/notes.db"));
  ASSERT_TRUE(sem_wal.has_value()) << sem_wal.error().mensagem();
  // banco("12345") is 21 bytes: the 16 of banco() plus five.
  EXPECT_EQ(sem_wal->tamanho, 21u);
  EXPECT_EQ(sem_wal->modificado, mtime(no_aparelho("databases/notes.db")));
  // With no -wal on the device, the state holds no log state at all rather than a zero-sized one.
  EXPECT_EQ(sem_wal->wal, std::nullopt);
  // One exchange with the device, as the application's user.
  const auto argvs = chamadas();
  ASSERT_EQ(argvs.size(), 1u);
  EXPECT_EQ(Argv(argvs[0].begin(), argvs[0].begin() + 3), (Argv{"-s", "emu", "shell"}));
  // The whole state comes from one shell call running `sh -c` under run-as with the package
  // quoted.
  EXPECT_TRUE(argvs[0][3].starts_with("run-as 'com.example.notes' sh -c ")) << argvs[0][3];

  escrever(no_aparelho("databases/notes.db-wal"), "wal!");
  auto com_wal = provedor_->estado_remoto(ref("databases/notes.db"));
  ASSERT_TRUE(com_wal.has_value());
  // The log's state is its own size, 4 bytes of "wal!", and its own modification time.
  EXPECT_EQ(com_wal->wal, (EstadoDeArquivo{4, mtime(no_aparelho("databases/notes.db-wal"))}));
  // A state with a log differs from one without, even with the main file unchanged.
  EXPECT_NE(*com_wal, *sem_wal);
}

// The access and modification times of a file, to put back after a change, as a file system with coarse
// times or a commit within the same clock tick leaves them.
struct Tempos {
  // Keeps access and modification times with nanoseconds; index 0 is access and 1 is modification,
  // the order utimensat expects.
  explicit Tempos(const fs::path& p) : caminho(p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    tempos[0] = st.st_atim;
    tempos[1] = st.st_mtim;
  }
  // Flags 0 make utimensat follow links and set both times exactly as recorded.
  void repor() const { EXPECT_EQ(::utimensat(AT_FDCWD, caminho.c_str(), tempos, 0), 0) << caminho; }
  fs::path caminho;
  struct timespec tempos[2]{};
};

// Each commit here keeps every file's size and gets its times put back, yet the state must change,
// so the state carries more than sizes and times.
TEST_F(ProvedorAdbTest, RemoteStateChangesWithEveryCommitAlsoAtTheSameSizeAndTime) {
  const fs::path principal = no_aparelho("databases/app.db");
  fs::create_directories(principal.parent_path());
  struct Caso {
    const char* nome;
    const char* modo;
    std::vector<std::string> antes;  // the app's earlier commits
    std::string commit;              // the one the state must see: same sizes, times put back
  };
  const Caso casos[] = {
      {"rollback", "DELETE", {"INSERT INTO t VALUES ('aaaa')"}, "UPDATE t SET v = 'bbbb'"},
      // A log restarted after a checkpoint, whose next commits overwrite its first frames: its size stays,
      // and so does its header after the first of them.
      {"wal restarted",
       "WAL",
       {"INSERT INTO t VALUES (randomblob(3000))", "INSERT INTO t VALUES (randomblob(3000))",
        "PRAGMA wal_checkpoint(PASSIVE)", "UPDATE t SET v = 'cccc' WHERE rowid = 1"},
       "UPDATE t SET v = 'dddd' WHERE rowid = 1"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts from a fresh database with no companions left by the previous case.
    for (const char* s : {"", "-wal", "-shm", "-journal"})
      fs::remove(principal.string() + s);
    // The app keeps its connection, and so its log, open.
    ::cvl::teste::ConexaoDireta app(principal);
    // wal_autocheckpoint=0 stops SQLite from folding the log into the main file by itself, so the
    // log keeps the size these cases need.
    app.executar(std::string("PRAGMA journal_mode=") + c.modo +
                 "; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v);");
    for (const auto& sql : c.antes)
      app.executar(sql);
    // The state before the last commit, as a pull would have recorded it.
    auto antes = provedor_->estado_remoto(ref("databases/app.db"));
    ASSERT_TRUE(antes.has_value()) << antes.error().mensagem();
    std::vector<Tempos> tempos;
    std::vector<std::uintmax_t> tamanhos;
    // Only files that exist are recorded; in DELETE mode the journal is gone once the commit ends,
    // so it is not looked at.
    for (const char* s : {"", "-wal", "-shm"}) {
      if (!fs::exists(principal.string() + s)) continue;
      tempos.emplace_back(principal.string() + s);
      tamanhos.push_back(fs::file_size(principal.string() + s));
    }
    app.executar(c.commit);
    for (const auto& t : tempos)
      t.repor();
    // Equal sizes are a precondition of the case; if the commit grew a file the case stops here
    // instead of passing for the wrong reason.
    for (std::size_t i = 0; i < tempos.size(); ++i)
      ASSERT_EQ(fs::file_size(tempos[i].caminho), tamanhos[i]) << tempos[i].caminho;
    auto depois = provedor_->estado_remoto(ref("databases/app.db"));
    ASSERT_TRUE(depois.has_value()) << depois.error().mensagem();
    // Size, time and log state all match, so only the rest of the state can tell the two apart.
    EXPECT_EQ(depois->tamanho, antes->tamanho);
    EXPECT_EQ(depois->modificado, antes->modificado);
    EXPECT_EQ(depois->wal, antes->wal);
    // On failure the state's signature is printed, the part that is expected to change.
    EXPECT_NE(*depois, *antes) << antes->assinatura;
  }
}

TEST_F(ProvedorAdbTest, RemoteStateOfAMissingMainFileIsNotFound) {
  // Another database in the same folder does not count for the missing one.
  escrever(no_aparelho("databases/outro.db"), banco());
  auto r = provedor_->estado_remoto(ref("databases/none.db"));
  ASSERT_FALSE(r.has_value());
  // A missing main file is database_not_found, with the relative path in the details under "path".
  EXPECT_EQ(r.error().code, CodigoDeErro::database_not_found);
  EXPECT_EQ(r.error().mensagem(), "o banco nao existe mais no aparelho");
  EXPECT_EQ(r.error().details.at("path"), "databases/none.db");
}

TEST_F(ProvedorAdbTest, RemoteStateOfAMainFileThatCannotBeReadKeepsTheComplaint) {
  escrever(no_aparelho("databases/notes.db"), banco());
  // stat of the main file fails on the fake device, so the file exists but cannot be read.
  falhar("emu", "stat databases/notes.db");
  auto r = provedor_->estado_remoto(ref("databases/notes.db"));
  ASSERT_FALSE(r.has_value());
  // A file that exists but cannot be stated is permission_denied, and the message names the path.
  EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
  EXPECT_NE(r.error().mensagem().find("databases/notes.db"), std::string::npos);
}

TEST_F(ProvedorAdbTest, RemoteStateOfHostilePaths) {
  for (const auto& nome : kCanarios) {
    // Here both folder and file carry the canary name, e.g. "d `touch $CANARY`.db/`touch
    // $CANARY`.db".
    const std::string caminho = fmt::format("d {}/{}", nome, nome);
    escrever(no_aparelho(caminho), banco());
    escrever(no_aparelho(caminho + "-wal"), "w");
    auto r = provedor_->estado_remoto(ref(caminho));
    ASSERT_TRUE(r.has_value()) << nome << ": " << r.error().mensagem();
    // 16 bytes, the size of banco(); a wrong or split path would give an error or another size.
    EXPECT_EQ(r->tamanho, 16u) << nome;
    EXPECT_TRUE(r->wal.has_value()) << nome;
  }
  // A leading "-" is a path, not an option.
  escrever(no_aparelho("-c.db"), banco());
  auto traco = provedor_->estado_remoto(ref("-c.db"));
  ASSERT_TRUE(traco.has_value()) << traco.error().mensagem();
  EXPECT_EQ(traco->tamanho, 16u);
  // Neither the canaries nor the leading dash ran anything.
  EXPECT_FALSE(fs::exists(canario()));
}

TEST_F(ProvedorAdbTest, PullsFilesByteForByteIntoTheirFolder) {
  // The length 12 is passed explicitly because the text holds NUL bytes; CR, LF, 0xff and NUL show
  // the pull neither translates line ends nor stops at a NUL.
  const std::string principal = banco(std::string("\0\r\n\xff\xfe\r\rfim\n\0", 12));
  const std::string wal("\r\n\0\xff", 4);
  escrever(no_aparelho("databases/notes.db"), principal);
  escrever(no_aparelho("databases/notes.db-wal"), wal);

  auto r = provedor_->baixar(ref("databases/notes.db", {"databases/notes.db-wal"}));
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  // The cache folder is cache()/corvalen/device/package/ plus the path with '/' turned into '_':
  // "databases/notes.db" becomes "databases_notes.db".
  const fs::path pasta = cache() / "corvalen" / "emu" / kPacote / "databases_notes.db";
  EXPECT_EQ(r->pasta, pasta.string());
  EXPECT_EQ(ler(pasta / "notes.db"), principal);
  EXPECT_EQ(ler(pasta / "notes.db-wal"), wal);
  // Exactly the main file and its log, nothing left over from the copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 2);
  // Each level the pull creates is readable by its owner only.
  for (const fs::path& p : {cache() / "corvalen", cache() / "corvalen" / "emu", pasta})
    EXPECT_EQ(modo(p), 0700u);

  // One exchange, as the application's user; nothing of it stays in the app's data.
  const auto argvs = chamadas();
  ASSERT_EQ(argvs.size(), 1u);
  // exec-out passes the remote output through as raw bytes, which the byte-for-byte checks above
  // need.
  EXPECT_EQ(Argv(argvs[0].begin(), argvs[0].begin() + 3), (Argv{"-s", "emu", "exec-out"}));
  EXPECT_TRUE(argvs[0][3].starts_with("run-as 'com.example.notes' sh -c ")) << argvs[0][3];
  // The app's data folder still holds only "databases", so the pull wrote nothing on the device.
  EXPECT_EQ(std::distance(fs::directory_iterator(dados("emu", kPacote)), fs::directory_iterator()), 1);
  // The state the copy is of is the one the device reports now.
  EXPECT_EQ(r->estado, provedor_->estado_remoto(ref("databases/notes.db")));
}

TEST_F(ProvedorAdbTest, APullIsOneCommittedStateEvenWhenTheAppCheckpointsMidway) {
  // 20 rows in the main file, 40 more only in the log, which the app keeps open.
  const fs::path principal = no_aparelho("databases/app.db");
  fs::create_directories(principal.parent_path());
  ::cvl::teste::ConexaoDireta app(principal);
  // TRUNCATE empties the log after the first 20 rows, so the next 40 rows live only in the log.
  app.executar(
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t (v);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
      "INSERT INTO t SELECT randomblob(200) FROM n; PRAGMA wal_checkpoint(TRUNCATE);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO t SELECT randomblob(200) FROM n;");
  // Between the copies of the main file and of its log, another connection of the app commits a row and
  // checkpoints the log into the main file, emptying it: at most `vezes` times, once per copy.
  const auto com_checkpoints = [&](int vezes) {
    const fs::path contador = raiz_ / "checkpoints";
    fs::remove(contador);
    const fs::path gancho = raiz_ / "checkpoint.sh";
    escrever(gancho, "n=$(cat '" + contador.string() + "' 2>/dev/null || echo 0)\n" + "[ \"$n\" -lt " +
                         std::to_string(vezes) + " ] || exit 0\n" + "echo $((n + 1)) > '" +
                         contador.string() + "'\n" + "sqlite3 '" + principal.string() +
                         "' \"INSERT INTO t VALUES (1); PRAGMA wal_checkpoint(TRUNCATE);\" >/dev/null\n");
    escrever(arvore_ / "emu" / "during", gancho.string() + " head -c * databases/app.db-wal\n");
  };
  // One checkpoint, during the first copy only: a retried copy must then see 20 + 40 + 1 = 61 rows
  // in one consistent state.
  com_checkpoints(1);
  auto r = provedor_->baixar(ref("databases/app.db"));
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_EQ(::cvl::teste::linhas_sql(fs::path(r->pasta) / "app.db", "SELECT count(*) FROM t"),
            std::vector<std::string>{"61"});
  EXPECT_EQ(::cvl::teste::linhas_sql(fs::path(r->pasta) / "app.db", "PRAGMA integrity_check"),
            std::vector<std::string>{"ok"});

  // A database that changes under every copy is not copied at all.
  com_checkpoints(100);
  auto instavel = provedor_->baixar(ref("databases/app.db"));
  ASSERT_FALSE(instavel.has_value());
  EXPECT_EQ(instavel.error().code, CodigoDeErro::database_locked);
  // Even after all the attempts, only "databases" remains in the app's data folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dados("emu", kPacote)), fs::directory_iterator()), 1);
}

TEST_F(ProvedorAdbTest, APullFetchesTheCompanionsOnTheDeviceNowAndDropsStaleOnes) {
  escrever(no_aparelho("databases/notes.db"), banco("novo"));
  const fs::path pasta = cache() / "corvalen" / "emu" / kPacote / "databases_notes.db";
  // Files in the cache folder left by an earlier pull: the main file, a -wal and a -journal.
  escrever(pasta / "notes.db", banco("velho"));
  escrever(pasta / "notes.db-wal", "wal velho");
  escrever(pasta / "notes.db-journal", "journal velho");
  ASSERT_TRUE(provedor_->baixar(ref("databases/notes.db", {"databases/notes.db-wal"})).has_value());
  EXPECT_EQ(ler(pasta / "notes.db"), banco("novo"));
  // The -journal is not on the device, so it is gone from the cache folder.
  EXPECT_FALSE(fs::exists(pasta / "notes.db-journal"));
  // Listed at scan time but gone from the device: gone from the folder too, never left stale.
  EXPECT_FALSE(fs::exists(pasta / "notes.db-wal"));

  // A "-wal" the app made after the scan comes along although the reference does not list it.
  escrever(no_aparelho("databases/notes.db-shm"), "shm novo");
  ASSERT_TRUE(provedor_->baixar(ref("databases/notes.db")).has_value());
  // The -shm comes along although the reference lists no sidecar at all, so the pull looks at the
  // device's companions now.
  EXPECT_EQ(ler(pasta / "notes.db-shm"), "shm novo");
  // The -wal stays absent, as there is none on the device.
  EXPECT_FALSE(fs::exists(pasta / "notes.db-wal"));
}

TEST_F(ProvedorAdbTest, APullThatFailsMidwayLeavesTheFolderAsItWas) {
  // The device goes away between the main file and its "-wal".
  const fs::path quebra = raiz_ / "adb-que-cai";
  // A wrapper adb that fails, reporting "error: closed", on any exec-out call whose arguments
  // mention -wal, and passes every other call to the fake adb.
  escrever(quebra,
           "#!/bin/sh\n"
           "case \"$*\" in *exec-out*-wal*) echo 'error: closed' >&2; exit 1 ;; esac\n"
           "exec '" +
               adb() + "' \"$@\"\n");
  // Makes the wrapper executable for its owner.
  fs::permissions(quebra, fs::perms::owner_all);
  const fs::path pasta = cache() / "corvalen" / "emu" / kPacote / "databases_notes.db";
  escrever(pasta / "notes.db", banco("velho"));
  escrever(pasta / "notes.db-wal", "wal velho");
  escrever(no_aparelho("databases/notes.db"), banco("novo"));
  escrever(no_aparelho("databases/notes.db-wal"), "wal novo");

  auto r = novo_provedor_adb(quebra.string())->baixar(ref("databases/notes.db", {"databases/notes.db-wal"}));
  ASSERT_FALSE(r.has_value());
  // A lost connection is device_unreachable, and the old main file and old log stay in the cache
  // folder.
  EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable);
  EXPECT_EQ(ler(pasta / "notes.db"), banco("velho"));
  EXPECT_EQ(ler(pasta / "notes.db-wal"), "wal velho");
}

TEST_F(ProvedorAdbTest, AnUnreadableDeviceFileNeverBecomesTheWorkingCopy) {
  const fs::path pasta = cache() / "corvalen" / "emu" / kPacote / "databases_notes.db";
  escrever(pasta / "notes.db", banco("anterior"));
  // An empty file named .db in the same folder.
  escrever(no_aparelho("databases/vazio.db"), "");
  escrever(no_aparelho("databases/notes.db"), banco());
  // Reading notes.db with head fails, though stat of it still works.
  falhar("emu", "head databases/notes.db");
  // A FIFO would block every reader and a link to /dev/zero never end: neither is read at all.
  ASSERT_EQ(::mkfifo(no_aparelho("databases/fila.db").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", no_aparelho("databases/zero.db"));
  const auto conteudo_do_aparelho = [&] {
    std::vector<std::string> nomes;
    for (const auto& e : fs::recursive_directory_iterator(dados("emu", kPacote)))
      nomes.push_back(e.path());
    std::ranges::sort(nomes);
    return nomes;
  };
  // The device tree before the pulls, to show afterwards that no pull changed it.
  const auto antes = conteudo_do_aparelho();
  const std::string ilegivel = "arquivo do aparelho vazio ou ilegivel";
  const std::string nao_comum = "o banco no aparelho nao e um arquivo comum; nada foi copiado";
  const struct {
    const char* caminho;
    CodigoDeErro codigo;
    std::string mensagem;
    // Absent files, FIFOs and links to devices are refused by the state query too, with the same
    // code and message as the pull; notes.db and vazio.db pass the query and fail only while their
    // bytes are read.
    bool ja_no_estado;  // the state query refuses it already
  } casos[] = {
      {"databases/notes.db", CodigoDeErro::permission_denied, ilegivel, false},
      {"databases/vazio.db", CodigoDeErro::permission_denied, ilegivel, false},
      {"databases/ausente.db", CodigoDeErro::database_not_found, "o banco nao existe mais no aparelho", true},
      {"databases/fila.db", CodigoDeErro::permission_denied, nao_comum, true},
      {"databases/zero.db", CodigoDeErro::permission_denied, nao_comum, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caminho);
    auto r = provedor_->baixar(ref(c.caminho));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.codigo);
    EXPECT_EQ(r.error().mensagem(), c.mensagem);
    auto estado = provedor_->estado_remoto(ref(c.caminho));
    EXPECT_EQ(!estado.has_value(), c.ja_no_estado);
    if (!estado && c.ja_no_estado) {
      EXPECT_EQ(estado.error().code, c.codigo);
      EXPECT_EQ(estado.error().mensagem(), c.mensagem);
    }
    // Only the missing file carries its path in the details, both for the pull and for the state
    // query.
    if (c.codigo == CodigoDeErro::database_not_found) {
      EXPECT_EQ(r.error().details.at("path"), c.caminho);
      ASSERT_FALSE(estado.has_value());
      EXPECT_EQ(estado.error().details.at("path"), c.caminho);
    }
  }
  // The cache folder's notes.db is still the earlier copy, so no failing pull replaced it.
  EXPECT_EQ(ler(pasta / "notes.db"), banco("anterior"));
  EXPECT_EQ(conteudo_do_aparelho(), antes);
}

TEST_F(ProvedorAdbTest, APullOfAPackageThatIsNotDebuggableSaysSo) {
  pacote("emu", "com.locked.app");
  escrever(dados("emu", "com.locked.app") / "x.db", banco());
  auto r = provedor_->baixar(DatabaseRef{"emu", "com.locked.app", "x.db", 0, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::not_debuggable);
  // The error message repeats run-as's own complaint, naming the package.
  EXPECT_EQ(r.error().mensagem(), "run-as: package not debuggable: com.locked.app");
  // Nothing of the refused package reaches the cache.
  EXPECT_FALSE(fs::exists(cache() / "corvalen" / "emu" / "com.locked.app" / "x.db" / "x.db"));
}

TEST_F(ProvedorAdbTest, PullsHostilePathsExactly) {
  for (const auto& nome : kCanarios) {
    const std::string caminho = fmt::format("d {}/{}", nome, nome);
    escrever(no_aparelho(caminho), banco(nome));
    escrever(no_aparelho(caminho + "-wal"), nome);
    auto r = provedor_->baixar(ref(caminho, {caminho + "-wal"}));
    ASSERT_TRUE(r.has_value()) << nome << ": " << r.error().mensagem();
    // The copy in the cache folder carries the last path component, the canary name itself.
    EXPECT_EQ(ler(fs::path(r->pasta) / nome), banco(nome));
    EXPECT_EQ(ler(fs::path(r->pasta) / (nome + "-wal")), nome);
  }
  EXPECT_FALSE(fs::exists(canario()));
}

TEST_F(ProvedorAdbTest, APullStreamsToDiskInAFewMegabytesOfMemory) {
  // 200 MB on the device (sparse there, whole in the copy).
  constexpr std::uintmax_t kTamanho = 200'000'000;
  const fs::path principal = no_aparelho("databases/grande.db");
  escrever(principal, banco("grande"));
  // resize_file makes the device file 200 MB without writing its bytes; the copy in the cache is a
  // full file.
  fs::resize_file(principal, kTamanho);
  const auto inicio = teste::pico_de_memoria();
  auto r = provedor_->baixar(ref("databases/grande.db"));
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_EQ(fs::file_size(fs::path(r->pasta) / "grande.db"), kTamanho);
  EXPECT_EQ(r->estado.tamanho, kTamanho);
  // The peak memory of the test process grows by less than 32 MiB (32 << 20) while 200 MB are
  // copied.
  EXPECT_LT(teste::pico_de_memoria(), inicio + (std::size_t{32} << 20));
}

TEST_F(ProvedorAdbTest, AScanOfAMillionLinesStopsInBoundedMemory) {
  const fs::path inundado = raiz_ / "adb-que-inunda";
  // A wrapper adb that answers the search script with a million identical result lines and passes
  // every other call to the fake adb.
  escrever(
      inundado,
      "#!/bin/sh\n"
      "case \"$*\" in *'pm list packages'*) yes 'com.example.notes|./databases/x.db|100' | head -n 1000000; "
      "exit 0 ;; esac\n"
      "exec '" +
          adb() + "' \"$@\"\n");
  fs::permissions(inundado, fs::perms::owner_all);
  const auto inicio = teste::pico_de_memoria();
  auto r = novo_provedor_adb(inundado.string())->varrer("emu", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable);
  // The scan stops once more than 10000 databases are listed, rather than collecting the whole
  // answer.
  EXPECT_EQ(r.error().mensagem(), "o aparelho listou mais de 10000 bancos; a varredura parou");
  // The peak memory grows by less than 64 MiB despite the million lines.
  EXPECT_LT(teste::pico_de_memoria(), inicio + (std::size_t{64} << 20));
}

TEST_F(ProvedorAdbTest, AFullDeviceCanBeReadSinceNothingIsWrittenThere) {
  escrever(no_aparelho("databases/notes.db"), banco("cheio"));
  escrever(no_aparelho("databases/notes.db-wal"), "wal");
  // The fake device marks itself full.
  escrever(arvore_ / "emu" / "full", "");
  auto r = provedor_->baixar(ref("databases/notes.db"));
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_EQ(ler(fs::path(r->pasta) / "notes.db"), banco("cheio"));
  EXPECT_EQ(ler(fs::path(r->pasta) / "notes.db-wal"), "wal");
  // The device's databases folder still holds only the database and its log, so the pull wrote
  // nothing there.
  EXPECT_EQ(std::distance(fs::directory_iterator(no_aparelho("databases")), fs::directory_iterator()), 2);
}

TEST_F(ProvedorAdbTest, AJournalMadeAgainBetweenTheLooksIsAChangeAndCopiedAgain) {
  escrever(no_aparelho("databases/app.db"), banco("rollback"));
  escrever(no_aparelho("databases/app.db-journal"), "journal velho");
  // While the journal is read, the app ends its transaction and starts another: a new journal, once.
  const fs::path gancho = raiz_ / "journal.sh";
  const fs::path feito = raiz_ / "journal-feito";
  const std::string journal = no_aparelho("databases/app.db-journal").string();
  // Runs once, keyed by the "journal-feito" file: it deletes the journal and writes a longer one
  // in its place while the old one is read with head.
  escrever(gancho, "[ -e '" + feito.string() + "' ] && exit 0\n: > '" + feito.string() + "'\nrm -f '" +
                       journal + "'\nprintf 'journal novo, maior' > '" + journal + "'\n");
  escrever(arvore_ / "emu" / "during", gancho.string() + " head -c * databases/app.db-journal\n");
  auto r = provedor_->baixar(ref("databases/app.db"));
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_TRUE(fs::exists(feito));
  // The copy holds the new journal, so the change during the read led to a fresh copy.
  EXPECT_EQ(ler(fs::path(r->pasta) / "app.db-journal"), "journal novo, maior");
  // The returned state equals the device's state after the change.
  EXPECT_EQ(r->estado, provedor_->estado_remoto(ref("databases/app.db")));
}

TEST_F(ProvedorAdbTest, APullNeverWritesThroughALinkPlantedInTheWorkingFolder) {
  escrever(no_aparelho("databases/notes.db"), banco("novo"));
  escrever(no_aparelho("databases/notes.db-wal"), "wal novo");
  const fs::path pasta = cache() / "corvalen" / "emu" / kPacote / "databases_notes.db";
  const fs::path alvo = raiz_ / "alvo";
  escrever(alvo, "intocado");
  fs::create_directories(pasta);
  // The cache folder's main file and log are links to a file outside the cache.
  fs::create_symlink(alvo, pasta / "notes.db");
  fs::create_symlink(alvo, pasta / "notes.db-wal");
  // And one where the fresh folder is made.
  fs::create_symlink(raiz_, pasta.string() + "%nova");
  auto r = provedor_->baixar(ref("databases/notes.db"));
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  // Nothing was written through the links: the target still holds its text.
  EXPECT_EQ(ler(alvo), "intocado");
  // The main file is now a regular file with the device's bytes, no longer a link.
  EXPECT_FALSE(fs::is_symlink(pasta / "notes.db"));
  EXPECT_EQ(ler(pasta / "notes.db"), banco("novo"));
  EXPECT_EQ(ler(pasta / "notes.db-wal"), "wal novo");
  // The target file survives, so nothing was removed through the link planted at the "%nova" name
  // either.
  EXPECT_TRUE(fs::exists(raiz_ / "alvo"));
}

TEST_F(ProvedorAdbTest, APullKilledWhileItLandsLeavesTheOldFolderWhole) {
  const fs::path pasta = cache() / "corvalen" / "emu" / kPacote / "databases_notes.db";
  escrever(pasta / "notes.db", banco("velho"));
  escrever(pasta / "notes.db-wal", "wal velho");
  // 4 MB of main file and a log behind it; the caller dies once 1 MB of the answer has landed.
  escrever(no_aparelho("databases/notes.db"), banco(std::string(4 << 20, 'n')));
  escrever(no_aparelho("databases/notes.db-wal"), "wal novo");
  const fs::path cortado = raiz_ / "adb-cortado";
  // The wrapper passes the fake adb's answer through head and, after 1,000,000 bytes, kills the
  // process that started it, the forked child, then drains the rest.
  escrever(cortado,
           "#!/bin/sh\n"
           "'" +
               adb() + "' \"$@\" | { head -c 1000000; kill -KILL $PPID; cat >/dev/null; }\n");
  fs::permissions(cortado, fs::perms::owner_all);
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  // The child leaves through _exit so it runs no gtest teardown; getting there would mean the kill
  // never came, which the WIFSIGNALED check below catches.
  if (filho == 0) {
    (void)novo_provedor_adb(cortado.string())->baixar(ref("databases/notes.db"));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(filho, &status, 0), filho);
  // The child must have died by SIGKILL, or the rest of the test would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(ler(pasta / "notes.db"), banco("velho"));
  EXPECT_EQ(ler(pasta / "notes.db-wal"), "wal velho");
  // Still exactly the old two files: the partial copy went elsewhere and never replaced them.
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 2);

  // The next pull clears what the killed one left and lands whole.
  auto r = provedor_->baixar(ref("databases/notes.db"));
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_EQ(ler(pasta / "notes.db"), banco(std::string(4 << 20, 'n')));
  EXPECT_EQ(ler(pasta / "notes.db-wal"), "wal novo");
  // The "%nova" folder left by the killed pull is gone after the next pull.
  EXPECT_FALSE(fs::exists(pasta.string() + "%nova"));
}

// Fixture for write-backs: each test starts with a pulled database whose local main file was
// edited and whose local log was emptied.
class DevolverTest : public ProvedorAdbTest {
 protected:
  void SetUp() override {
    ProvedorAdbTest::SetUp();
    // The device database gets all three companions, each holding its own suffix as text, e.g.
    // "-wal" holds "-wal".
    escrever(no_aparelho(caminho_), banco("original"));
    for (const char* s : {"-wal", "-shm", "-journal"})
      escrever(no_aparelho(caminho_ + s), s);
    auto r = provedor_->baixar(ref(caminho_));
    ASSERT_TRUE(r.has_value()) << r.error().mensagem();
    pasta_ = r->pasta;
    estado_ = r->estado;
    // What the engine leaves after a write: the new main file and an emptied log.
    escrever(pasta_ / nome_, banco("editado"));
    // The local main file is given mode 0600, which a write-back must leave alone.
    fs::permissions(pasta_ / nome_, fs::perms::owner_read | fs::perms::owner_write);
    escrever(pasta_ / (nome_ + "-wal"), "");
    // Calls made while setting up are forgotten, so each test counts only its own adb calls.
    esquecer_chamadas();
  }

  // The device's state now, as a write-back over it expects it.
  EstadoRemoto agora() {
    // On failure the test is marked failed and a default state comes back, which any write-back
    // expecting it would refuse.
    auto estado = provedor_->estado_remoto(ref(caminho_));
    EXPECT_TRUE(estado.has_value()) << estado.error().mensagem();
    esquecer_chamadas();
    return estado.value_or(EstadoRemoto{});
  }

  // Files of ours left beside the database.
  std::vector<std::string> sobras() const {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(no_aparelho(caminho_).parent_path())) {
      // Only files whose names contain ".cvl-" count, so the database's own companions never show
      // up as leftovers.
      if (e.path().filename().string().find(".cvl-") != std::string::npos) nomes.push_back(e.path());
    }
    return nomes;
  }

  // The files in the device's temporary folder.
  std::vector<std::string> temporarios() const {
    std::vector<std::string> nomes;
    // Every file of the fake device's temporary folder, ours or not, sorted by name for
    // comparison.
    for (const auto& e : fs::directory_iterator(temporaria_do_aparelho("emu")))
      nomes.push_back(e.path().filename());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }

  // The device as the fixture made it: the database with its companions, no process, every tool, no hook.
  void repor_aparelho() {
    escrever(no_aparelho(caminho_), banco("original"));
    for (const char* s : {"-wal", "-shm", "-journal"})
      escrever(no_aparelho(caminho_ + s), s);
    // Each name is a file of the fake device that turns on one behaviour, so removing it undoes
    // what an earlier case set.
    for (const char* f : {"processes", "ps.raw", "toolbox-ps", "failures", "during", "clock-ahead",
                          "no-pidof", "no-ps", "no-sha256sum", "no-md5sum"})
      fs::remove(arvore_ / "emu" / f);
    for (const char* f : {"before", "after"})
      fs::remove(arvore_ / f);
  }

  // Every file beside the database, by name.
  std::map<std::string, std::string> arquivos_do_banco() const {
    std::map<std::string, std::string> arquivos;
    for (const auto& e : fs::directory_iterator(no_aparelho(caminho_).parent_path()))
      arquivos[e.path().filename()] = ler(e.path());
    return arquivos;
  }

  std::string caminho_ = "databases/notes.db";
  std::string nome_ = "notes.db";
  fs::path pasta_;
  EstadoRemoto estado_;
};

TEST_F(DevolverTest, ReplacesTheDatabaseAndDeletesItsCompanions) {
  // The device file gets mode 0660, different from the local 0600, so keeping each mode can be
  // told apart.
  fs::permissions(no_aparelho(caminho_), fs::perms(0660));
  auto r = provedor_->devolver(ref(caminho_), pasta_.string(), estado_);
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_EQ(ler(no_aparelho(caminho_)), banco("editado"));
  // None of the device's companions survives, since the old log and journal would not belong to
  // the new main file.
  for (const char* s : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(fs::exists(no_aparelho(caminho_ + s))) << s;
  EXPECT_EQ(temporarios(), std::vector<std::string>{});
  EXPECT_EQ(sobras(), std::vector<std::string>{});
  // The database keeps its mode; the local file is left as it was.
  EXPECT_EQ(modo(no_aparelho(caminho_)), 0660u);
  EXPECT_EQ(modo(pasta_ / nome_), 0600u);

  const auto argvs = chamadas();
  // Exactly two calls: a push of the local main file to a temporary path, then one shell call for
  // everything else.
  ASSERT_EQ(argvs.size(), 2u);
  ASSERT_EQ(argvs[0].size(), 5u);
  EXPECT_EQ(Argv(argvs[0].begin(), argvs[0].begin() + 4),
            (Argv{"-s", "emu", "push", (pasta_ / nome_).string()}));
  // The push's target matches kTemporarioNosso, the naming of write-back temporaries.
  EXPECT_TRUE(std::regex_match(argvs[0][4], kTemporarioNosso)) << argvs[0][4];
  EXPECT_EQ(Argv(argvs[1].begin(), argvs[1].begin() + 3), (Argv{"-s", "emu", "shell"}));
}

TEST_F(DevolverTest, ADeviceThatChangedSinceThePullOrAnAppThatRunsGetsNothing) {
  const std::string vivo =
      "o aplicativo esta em execucao no aparelho; pare o aplicativo no aparelho primeiro";
  const std::string mudou = "o banco mudou no aparelho desde a copia; recarregue o banco";
  const fs::path processos = arvore_ / "emu" / "processes";
  struct Caso {
    const char* nome;
    std::function<void()> mudar;
    std::string mensagem;
  };
  const Caso casos[] = {
      {"a commit of the same size", [&] { escrever(no_aparelho(caminho_), banco("0riginal")); }, mudou},
      {"a new log", [&] { escrever(no_aparelho(caminho_ + "-wal"), "-wa1"); }, mudou},
      {"the app runs", [&] { escrever(processos, "4321 com.example.notes\n"); }, vivo},
      {"a service of the app runs, on a device without pidof",
       [&] {
         escrever(processos, "4321 com.example.notes:sync\n");
         escrever(arvore_ / "emu" / "no-pidof", "");
       },
       vivo},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    escrever(no_aparelho(caminho_), banco("original"));
    for (const char* s : {"-wal", "-shm", "-journal"})
      escrever(no_aparelho(caminho_ + s), s);
    fs::remove(processos);
    fs::remove(arvore_ / "emu" / "no-pidof");
    // The state is taken before the change, as a pull would have recorded it.
    const EstadoRemoto puxado = agora();
    c.mudar();
    const auto antes = arquivos_do_banco();

    auto r = provedor_->devolver(ref(caminho_), pasta_.string(), puxado);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
    EXPECT_EQ(r.error().mensagem(), c.mensagem);
    // A refusal leaves every file beside the database as it was.
    EXPECT_EQ(arquivos_do_banco(), antes);
    EXPECT_EQ(temporarios(), std::vector<std::string>{});
  }
  // An undo expects no state, but a running app refuses it all the same.
  escrever(processos, "4321 com.example.notes\n");
  const auto antes = arquivos_do_banco();
  // An expected state of nullopt skips the comparison, but the running app is still checked.
  auto desfazer = provedor_->devolver(ref(caminho_), pasta_.string(), std::nullopt);
  ASSERT_FALSE(desfazer.has_value());
  EXPECT_EQ(desfazer.error().mensagem(), vivo);
  EXPECT_EQ(arquivos_do_banco(), antes);
  // Other packages' processes are no reason; with the device as it was pulled, the write-back goes.
  escrever(processos, "4321 com.example.notes.other\n4322 com.example\n");
  auto r = provedor_->devolver(ref(caminho_), pasta_.string(), agora());
  ASSERT_TRUE(r.has_value()) << r.error().mensagem();
  EXPECT_EQ(ler(no_aparelho(caminho_)), banco("editado"));
}

TEST_F(DevolverTest, AWalStillHoldingPagesPushesNothing) {
  // A local log that still holds pages means the main file alone is not the whole database.
  escrever(pasta_ / (nome_ + "-wal"), "paginas");
  auto r = provedor_->devolver(ref(caminho_), pasta_.string(), estado_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
  // The refusal comes before any adb call.
  EXPECT_TRUE(chamadas().empty());
  EXPECT_EQ(ler(no_aparelho(caminho_)), banco("original"));
}

TEST_F(DevolverTest, EachFailingStepStopsTheWriteBack) {
  struct Caso {
    std::string falha;
    std::size_t chamadas;
    bool banco_trocado;
    bool temporario_fica;
    bool companheiros_ficam;
  };
  // Each case names the failing step, the calls made, whether the new database landed, whether the
  // temporary stays and whether the companions stay.
  const Caso casos[] = {
      {"push /data/local/tmp/cvl_*", 1, false, false, true},
      // The temporary file cannot be read: the database is untouched, and the device's shell removes it.
      {"cat /data/local/tmp/cvl_*", 2, false, false, true},
      {"rm databases/notes.db-journal", 2, false, false, true},
      // The companions are gone, the old main file stays whole.
      {"mv databases/notes.db", 2, false, false, false},
      {"rm /data/local/tmp/cvl_*", 2, true, true, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.falha);
    escrever(no_aparelho(caminho_), banco("original"));
    for (const char* s : {"-wal", "-shm", "-journal"})
      escrever(no_aparelho(caminho_ + s), s);
    // Temporaries left by the previous case are cleared so each case's count starts at zero.
    for (const auto& t : temporarios())
      fs::remove(temporaria_do_aparelho("emu") / t);
    fs::remove(arvore_ / "emu" / "failures");
    falhar("emu", c.falha);
    const EstadoRemoto puxado = agora();

    auto r = provedor_->devolver(ref(caminho_), pasta_.string(), puxado);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(chamadas().size(), c.chamadas);
    // Whether the edited database landed depends only on the step that failed.
    EXPECT_EQ(ler(no_aparelho(caminho_)), banco(c.banco_trocado ? "editado" : "original"));
    EXPECT_EQ(temporarios().size(), c.temporario_fica ? 1u : 0u);
    EXPECT_EQ(fs::exists(no_aparelho(caminho_ + "-wal")), c.companheiros_ficam);
    // Whichever step fails, no ".cvl-" file is left beside the database.
    EXPECT_EQ(sobras(), std::vector<std::string>{});
  }
}

TEST_F(DevolverTest, ACompanionThatCannotBeDeletedFailsTheWriteBack) {
  // The first deletion fails with a complaint that names no known cause, and the later ones succeed: the
  // stale "-wal" left beside the new database must still be reported.
  fs::remove(no_aparelho(caminho_ + "-wal"));
  // The -wal becomes a non-empty folder, which a plain file removal cannot delete.
  fs::create_directories(no_aparelho(caminho_ + "-wal") / "dentro");
  auto r = provedor_->devolver(ref(caminho_), pasta_.string(), agora());
  ASSERT_FALSE(r.has_value());
  // The failure is device_unreachable and names the companion that could not be deleted.
  EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable);
  EXPECT_NE(r.error().mensagem().find("notes.db-wal"), std::string::npos) << r.error().mensagem();
  // The journal's removal went through, since the failure of one removal did not stop the later
  // ones.
  EXPECT_FALSE(fs::exists(no_aparelho(caminho_ + "-journal")));
  // The old main file stays, with the log that it needs.
  EXPECT_EQ(ler(no_aparelho(caminho_)), banco("original"));
  // Still only the push and one shell call.
  EXPECT_EQ(chamadas().size(), 2u);
}

TEST_F(DevolverTest, WritesBackHostilePathsExactly) {
  for (const auto& nome : kCanarios) {
    const std::string caminho = fmt::format("d {}/{}", nome, nome);
    escrever(no_aparelho(caminho), banco("original"));
    escrever(no_aparelho(caminho + "-wal"), "w");
    auto pasta = provedor_->baixar(ref(caminho));
    ASSERT_TRUE(pasta.has_value()) << nome << ": " << pasta.error().mensagem();
    escrever(fs::path(pasta->pasta) / nome, banco(nome));
    // The local log is removed, so the write-back sends only the edited main file.
    fs::remove(fs::path(pasta->pasta) / (nome + "-wal"));
    auto r = provedor_->devolver(ref(caminho), pasta->pasta, pasta->estado);
    ASSERT_TRUE(r.has_value()) << nome << ": " << r.error().mensagem();
    EXPECT_EQ(ler(no_aparelho(caminho)), banco(nome));
    // The device's -wal is gone after the write-back, even under a hostile path.
    EXPECT_FALSE(fs::exists(no_aparelho(caminho + "-wal"))) << nome;
    EXPECT_EQ(temporarios(), std::vector<std::string>{}) << nome;
  }
  EXPECT_FALSE(fs::exists(canario()));
}

TEST_F(DevolverTest, WriteBacksOfTheSameFileNameDoNotMix) {
  // Two packages whose databases share a file name, and so the device's temporary file name.
  const std::string outro = "com.example.other";
  pacote("emu", outro + " debuggable");
  escrever(dados("emu", outro) / caminho_, banco("outro"));
  // A second package with the same relative path and file name as the fixture database.
  DatabaseRef ref_outro{"emu", outro, caminho_, 0, {}};
  auto pasta_outro = provedor_->baixar(ref_outro);
  ASSERT_TRUE(pasta_outro.has_value());
  escrever(fs::path(pasta_outro->pasta) / nome_, banco("outro editado"));

  for (int rodada = 0; rodada < 3; ++rodada) {
    Resultado<void> a, b;
    // Both write-backs run at once with no expected state, three rounds in a row.
    std::thread t1([&] { a = provedor_->devolver(ref(caminho_), pasta_.string(), std::nullopt); });
    std::thread t2([&] { b = provedor_->devolver(ref_outro, pasta_outro->pasta, std::nullopt); });
    t1.join();
    t2.join();
    ASSERT_TRUE(a.has_value()) << a.error().mensagem();
    ASSERT_TRUE(b.has_value()) << b.error().mensagem();
    // After each round each package holds its own edited database, so the two write-backs did not
    // mix their files.
    EXPECT_EQ(ler(no_aparelho(caminho_)), banco("editado"));
    EXPECT_EQ(ler(dados("emu", outro) / caminho_), banco("outro editado"));
  }
}

TEST_F(DevolverTest, TheAppCountsAsRunningByItsProcessNamesAndAnUnreadableListRefuses) {
  const std::string vivo =
      "o aplicativo esta em execucao no aparelho; pare o aplicativo no aparelho primeiro";
  const std::string ilegivel = "a lista de processos do aparelho nao pode ser lida; nada foi gravado";
  struct Caso {
    const char* nome;
    std::string processos;
    // Each mark is a file of the fake device: "no-pidof" and "no-ps" take the tool away,
    // "toolbox-ps" gives an old ps that lists every process without -A.
    std::vector<std::string> marcas;  // files of the fake device: tools it lacks, an old ps
    std::string falha;                // a line of the failures file
    std::optional<std::string> ps;    // the whole answer of `ps`, with or without -A
    std::string mensagem;             // empty: the write goes through
  };
  const Caso casos[] = {
      {"the app", "4321 com.example.notes\n", {}, "", {}, vivo},
      {"only its sync service", "4321 com.example.notes:sync\n", {}, "", {}, vivo},
      {"only its remote process, no pidof", "4321 com.example.notes:remote\n", {"no-pidof"}, "", {}, vivo},
      {"a package whose name goes on",
       "4321 com.example.notes.two\n4322 com.example.notes2\n",
       {},
       "",
       {},
       ""},
      {"names that only contain it",
       "1 xcom.example.notes\n2 /bin/com.example.notes\n3 com.example\n4 com.example.notes_x:sync\n",
       {},
       "",
       {},
       ""},
      {"an old ps that lists every process without -A",
       "4321 com.example.notes:sync\n",
       {"no-pidof", "toolbox-ps"},
       "",
       {},
       vivo},
      {"ps fails", "4321 com.example.notes:sync\n", {}, "ps *", {}, ilegivel},
      {"ps fails, no pidof", "", {"no-pidof"}, "ps *", {}, ilegivel},
      {"neither ps nor pidof", "", {"no-pidof", "no-ps"}, "", {}, ilegivel},
      {"ps prints nothing", "", {}, "", "", ilegivel},
      {"ps prints only its header", "", {}, "", "USER PID PPID VSZ RSS WCHAN ADDR S NAME\n", ilegivel},
      {"ps prints something else", "", {}, "", "bad option: -A\nusage: ps\n", ilegivel},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    repor_aparelho();
    if (!c.processos.empty()) escrever(arvore_ / "emu" / "processes", c.processos);
    for (const auto& m : c.marcas)
      escrever(arvore_ / "emu" / m, "");
    if (!c.falha.empty()) falhar("emu", c.falha);
    // ps.raw replaces the whole ps answer; an empty optional leaves the fake's usual answer.
    if (c.ps) escrever(arvore_ / "emu" / "ps.raw", *c.ps);
    const EstadoRemoto puxado = agora();
    const auto antes = arquivos_do_banco();

    auto r = provedor_->devolver(ref(caminho_), pasta_.string(), puxado);
    if (c.mensagem.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().mensagem();
      EXPECT_EQ(ler(no_aparelho(caminho_)), banco("editado"));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, CodigoDeErro::database_locked);
      EXPECT_EQ(r.error().mensagem(), c.mensagem);
      EXPECT_EQ(arquivos_do_banco(), antes);
    }
    // Whether refused or not, no temporary stays in the device's temporary folder.
    EXPECT_EQ(temporarios(), std::vector<std::string>{});
  }
}

TEST_F(DevolverTest, ATemporaryFileThatIsNotTheOnePushedIsRefused) {
  // Another hand changes the pushed file on the device before the script copies it.
  const fs::path mesmo_tamanho = raiz_ / "mesmo-tamanho.sh";
  // Swaps one letter of the pushed file, keeping its size.
  escrever(mesmo_tamanho,
           "for f in \"$FAKE_DEV\"/data/local/tmp/cvl_*; do sed -i s/editado/editad0/ \"$f\"; done\n");
  const fs::path mais_longo = raiz_ / "mais-longo.sh";
  // Appends one byte to the pushed file.
  escrever(mais_longo, "for f in \"$FAKE_DEV\"/data/local/tmp/cvl_*; do printf x >> \"$f\"; done\n");
  struct Caso {
    const char* nome;
    const fs::path* gancho;
    // The checksum tools the fake device lacks in this case.
    std::vector<std::string> sem;
    bool recusado;
  };
  const Caso casos[] = {
      {"other bytes of the same size", &mesmo_tamanho, {}, true},
      {"other bytes of the same size, no sha256sum", &mesmo_tamanho, {"sha256sum"}, true},
      {"a longer file, no checksum tool", &mais_longo, {"sha256sum", "md5sum"}, true},
      {"the file as pushed, no sha256sum", nullptr, {"sha256sum"}, false},
      {"the file as pushed, no checksum tool", nullptr, {"sha256sum", "md5sum"}, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    repor_aparelho();
    // The hook runs while the script copies the temporary with cat.
    if (c.gancho) escrever(arvore_ / "emu" / "during", c.gancho->string() + " cat /data/local/tmp/cvl_*\n");
    for (const auto& t : c.sem)
      escrever(arvore_ / "emu" / ("no-" + t), "");
    const EstadoRemoto puxado = agora();
    const auto antes = arquivos_do_banco();

    auto r = provedor_->devolver(ref(caminho_), pasta_.string(), puxado);
    if (c.recusado) {
      ASSERT_FALSE(r.has_value());
      // A pushed file that no longer matches the local copy is device_unreachable, and the
      // database is left as it was.
      EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable);
      EXPECT_EQ(r.error().mensagem(),
                "o arquivo enviado ao aparelho nao confere com a copia local; nada foi gravado");
      EXPECT_EQ(arquivos_do_banco(), antes);
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().mensagem();
      // With no checksum tool and an untouched file, the write-back still goes through.
      EXPECT_EQ(ler(no_aparelho(caminho_)), banco("editado"));
    }
    EXPECT_EQ(temporarios(), std::vector<std::string>{});
    EXPECT_EQ(sobras(), std::vector<std::string>{});
  }
}

TEST_F(DevolverTest, LeftoversOfEarlierWriteBacksGoAndThoseOfLiveOnesStay) {
  // A write-back of another database whose adb connection is lost after its push leaves its pushed copy.
  const std::string outro = "com.example.other";
  pacote("emu", outro + " debuggable");
  const DatabaseRef ref_outro{"emu", outro, "databases/outro.db", 0, {}};
  escrever(dados("emu", outro) / ref_outro.path, banco("outro"));
  auto pasta_outro = provedor_->baixar(ref_outro);
  ASSERT_TRUE(pasta_outro.has_value()) << pasta_outro.error().mensagem();
  const fs::path desligar = raiz_ / "desligar.sh";
  // Flips the fake device's line to offline, so adb loses the device.
  escrever(desligar, "sed -i 's/^emu device/emu offline/' \"$FAKE_ADB_ROOT/devices\"\n");
  // The "before" hook runs ahead of any shell call naming the other package, after its push, so
  // that write-back fails leaving its pushed copy behind.
  escrever(arvore_ / "before", desligar.string() + " -s emu shell *'" + outro + "'*\n");
  ASSERT_FALSE(provedor_->devolver(ref_outro, pasta_outro->pasta, pasta_outro->estado).has_value());
  ASSERT_EQ(temporarios().size(), 1u);
  fs::remove(arvore_ / "before");
  // The devices file is removed and written anew, bringing the device back online.
  fs::remove(arvore_ / "devices");
  aparelho("emu device product:sdk model:Pixel_7 device:emu64 transport_id:1");

  // One of a program whose working folders lie elsewhere, which may be between its push and its script, and
  // files that are not ours.
  const std::string alheio = "cvl_0123456789abcdef_0123456789abcdef_77_0123456789abcdef";
  for (const std::string& nome : {alheio, std::string("cvl_notes.db"), std::string("outra-coisa")})
    escrever(temporaria_do_aparelho("emu") / nome, "x");

  ASSERT_TRUE(provedor_->devolver(ref(caminho_), pasta_.string(), agora()).has_value());
  // The earlier write-back's leftover is gone; the other program's file, the plain "cvl_notes.db"
  // and the unrelated file stay.
  EXPECT_EQ(temporarios(), (std::vector<std::string>{alheio, "cvl_notes.db", "outra-coisa"}));
  // Once it is older than any write-back lasts, it goes too.
  escrever(arvore_ / "emu" / "clock-ahead", "86400\n");
  ASSERT_TRUE(provedor_->devolver(ref(caminho_), pasta_.string(), agora()).has_value());
  // Now the other program's temporary goes too; files that do not match the naming stay.
  EXPECT_EQ(temporarios(), (std::vector<std::string>{"cvl_notes.db", "outra-coisa"}));
  EXPECT_EQ(ler(no_aparelho(caminho_)), banco("editado"));
}

TEST_F(DevolverTest, ADatabaseThatIsGoneIsNotFoundAndNotMadeAgain) {
  for (const bool renomeado : {false, true}) {
    SCOPED_TRACE(renomeado ? "renamed away" : "deleted");
    repor_aparelho();
    const EstadoRemoto puxado = agora();
    if (renomeado) {
      fs::rename(no_aparelho(caminho_), no_aparelho(caminho_ + ".velho"));
    } else {
      fs::remove(no_aparelho(caminho_));
    }
    auto estado = provedor_->estado_remoto(ref(caminho_));
    ASSERT_FALSE(estado.has_value());
    EXPECT_EQ(estado.error().code, CodigoDeErro::database_not_found);
    EXPECT_EQ(estado.error().mensagem(), "o banco nao existe mais no aparelho");
    // Both a write-back expecting the pulled state and an undo expecting none are refused.
    for (const auto& esperado : {std::optional<EstadoRemoto>(puxado), std::optional<EstadoRemoto>()}) {
      auto r = provedor_->devolver(ref(caminho_), pasta_.string(), esperado);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, CodigoDeErro::database_not_found);
      EXPECT_EQ(r.error().mensagem(), "o banco nao existe mais no aparelho");
      // The database is not recreated by the write-back.
      EXPECT_FALSE(fs::exists(no_aparelho(caminho_)));
      EXPECT_EQ(temporarios(), std::vector<std::string>{});
    }
    fs::remove(no_aparelho(caminho_ + ".velho"));
  }
}

TEST_F(DevolverTest, ADatabaseThatIsNoRegularFileIsRefusedAndLeftAsItIs) {
  const EstadoRemoto puxado = agora();
  fs::remove(no_aparelho(caminho_));
  // The database is replaced by a FIFO at the same path.
  ASSERT_EQ(::mkfifo(no_aparelho(caminho_).c_str(), 0600), 0);
  for (const auto& esperado : {std::optional<EstadoRemoto>(puxado), std::optional<EstadoRemoto>()}) {
    SCOPED_TRACE(esperado ? "write-back" : "undo");
    auto r = provedor_->devolver(ref(caminho_), pasta_.string(), esperado);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
    EXPECT_EQ(r.error().mensagem(), "o banco no aparelho nao e um arquivo comum; nada foi copiado");
    // The FIFO is still there, neither read nor replaced.
    EXPECT_EQ(fs::symlink_status(no_aparelho(caminho_)).type(), fs::file_type::fifo);
    // The log still holds "-wal" from SetUp, so no companion was removed.
    EXPECT_EQ(ler(no_aparelho(caminho_ + "-wal")), "-wal");
    EXPECT_EQ(sobras(), std::vector<std::string>{});
    EXPECT_EQ(temporarios(), std::vector<std::string>{});
  }
}

TEST_F(DevolverTest, AdbDyingAfterTheScriptSaysTheWriteMayHaveReachedTheDevice) {
  const fs::path morrer = raiz_ / "morrer.sh";
  // Kills the fake adb process, whose pid the fake exposes as FAKE_ADB_PID.
  escrever(morrer, "kill -KILL \"$FAKE_ADB_PID\"\n");
  // The "after" hook runs once the shell call is done, so the script has already run on the
  // device.
  escrever(arvore_ / "after", morrer.string() + " -s emu shell *\n");
  auto r = provedor_->devolver(ref(caminho_), pasta_.string(), estado_);
  ASSERT_FALSE(r.has_value());
  // adb dying is device_unreachable, with a message saying the write may have reached the device.
  EXPECT_EQ(r.error().code, CodigoDeErro::device_unreachable);
  EXPECT_NE(
      r.error().mensagem().find("a gravacao pode ter chegado ao aparelho; a proxima leitura mostra o que "
                                "ele guarda"),
      std::string::npos)
      << r.error().mensagem();
  // The device does hold the edited database, as the message allows.
  EXPECT_EQ(ler(no_aparelho(caminho_)), banco("editado"));
}

}  // namespace
}  // namespace cvl::device
