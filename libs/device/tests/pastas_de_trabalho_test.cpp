#include "cvl/device/pastas_de_trabalho.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "aparelho_falso.hpp"
#include "cvl/core/fnv.hpp"

namespace cvl::device {
namespace {

namespace fs = std::filesystem;
using teste::escrever;
using teste::ler;

class PastasTest : public teste::AparelhoFalso {
 protected:
  fs::path base() const { return raiz_ / "base"; }
  fs::path pasta_local(const Resultado<std::string>& r) const {
    EXPECT_TRUE(r.has_value()) << r.error().mensagem();
    return r ? fs::path(*r) : fs::path();
  }
};

TEST_F(PastasTest, BaseIsTheCacheFolderElseAPrivateTemporaryOne) {
  EXPECT_EQ(pasta_base(), cache());
  definir("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(pasta_base(), raiz_ / "casa" / ".cache");
  definir("XDG_CACHE_HOME", "relativa");
  EXPECT_EQ(pasta_base(), raiz_ / "casa" / ".cache");
}

TEST_F(PastasTest, CopiesALocalFileWithItsCompanions) {
  const fs::path origem = raiz_ / "dados" / "app.db";
  escrever(origem, "principal");
  escrever(raiz_ / "dados" / "app.db-wal", "wal");
  fs::create_directories(raiz_ / "dados" / "app.db-shm");  // a folder is no companion
  escrever(raiz_ / "dados" / "app.db-journal", "journal");
  const fs::path pasta = pasta_local(copiar_local(origem, base()));
  EXPECT_EQ(pasta.parent_path(), base() / "corvalen" / "local");
  EXPECT_EQ(pasta.filename().string().size(), 16u);
  EXPECT_EQ(ler(pasta / "app.db"), "principal");
  EXPECT_EQ(ler(pasta / "app.db-wal"), "wal");
  EXPECT_EQ(ler(pasta / "app.db-journal"), "journal");
  EXPECT_FALSE(fs::exists(pasta / "app.db-shm"));
  for (const fs::path& p : {base() / "corvalen", base() / "corvalen" / "local", pasta}) {
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_all) << p;
  }

  // The next copy starts afresh: a companion gone beside the file, and anything written into the copy, go.
  fs::remove(raiz_ / "dados" / "app.db-wal");
  escrever(pasta / "lixo", "x");
  EXPECT_EQ(pasta_local(copiar_local(origem, base())), pasta);
  EXPECT_FALSE(fs::exists(pasta / "app.db-wal"));
  EXPECT_FALSE(fs::exists(pasta / "lixo"));
  EXPECT_TRUE(fs::exists(pasta / "app.db-journal"));
}

// Another process may have the files of the old copy open and mapped (SQLite maps a copy's "-shm"): a new
// copy never cuts or writes over them, it takes their folder's place.
TEST_F(PastasTest, ANewCopyLeavesTheOldCopysFilesAsTheyWere) {
  const fs::path origem = raiz_ / "dados" / "app.db";
  escrever(origem, "primeira");
  const fs::path pasta = pasta_local(copiar_local(origem, base()));
  escrever(pasta / "app.db-shm", std::string(32768, 'i'));
  const int fd = ::open((pasta / "app.db-shm").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  escrever(origem, "segunda");
  EXPECT_EQ(pasta_local(copiar_local(origem, base())), pasta);
  EXPECT_EQ(ler(pasta / "app.db"), "segunda");
  EXPECT_FALSE(fs::exists(pasta / "app.db-shm"));
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 32768);
  ::close(fd);
  // Nothing of the trade stays beside the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta.parent_path()), fs::directory_iterator()), 1);
}

// The old contents leave the folder at once and are removed by a thread of the process after the call; what
// a process that is gone left in the bin is removed by the next copy, what a live one left is its own.
TEST_F(PastasTest, TheOldCopyGoesToTheBinAndIsRemovedThere) {
  const fs::path origem = raiz_ / "dados" / "app.db";
  escrever(origem, "primeira");
  const fs::path pasta = pasta_local(copiar_local(origem, base()));
  const fs::path lixeira = lixeira_local(base());
  EXPECT_EQ(lixeira, base() / "corvalen" / "local%lixo");
  const pid_t filho = ::fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(filho, nullptr, 0), filho);
  const fs::path do_morto = lixeira / fmt::format("{}-0", filho);
  const fs::path do_vivo = lixeira / fmt::format("{}-0", ::getppid());
  const fs::path sem_dono = lixeira / "qualquer";
  for (const fs::path& p : {do_morto, do_vivo, sem_dono})
    escrever(p / "app.db", "velha");

  escrever(origem, "segunda");
  EXPECT_EQ(pasta_local(copiar_local(origem, base())), pasta);
  EXPECT_EQ(ler(pasta / "app.db"), "segunda");
  esvaziar_lixeira();
  std::set<std::string> restam;
  for (const auto& e : fs::directory_iterator(lixeira))
    restam.insert(e.path().filename().string());
  EXPECT_EQ(restam, (std::set<std::string>{do_vivo.filename().string(), "qualquer"}));
  EXPECT_EQ(fs::status(lixeira).permissions(), fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PastasTest, OneFileHasOneFolderWhateverItsSpelling) {
  const fs::path origem = raiz_ / "dados" / "app.db";
  escrever(origem, "x");
  fs::create_directory_symlink(raiz_ / "dados", raiz_ / "atalho");
  const fs::path pasta = pasta_local(copiar_local(origem, base()));
  EXPECT_EQ(pasta_local(copiar_local(raiz_ / "atalho" / "app.db", base())), pasta);
  EXPECT_EQ(pasta_local(copiar_local(raiz_ / "dados" / "." / "app.db", base())), pasta);
  // FNV-1a 64 of the final path's bytes.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : fs::canonical(origem).string())
    h = (h ^ c) * 0x100000001b3ULL;
  EXPECT_EQ(pasta.filename().string(), fmt::format("{:016x}", h));
}

TEST_F(PastasTest, DifferentNonUtf8NamesGetDifferentFolders) {
  const fs::path a = raiz_ / "d" / "\xff.db";
  const fs::path b = raiz_ / "d" / "\xfe.db";
  escrever(a, "a");
  escrever(b, "b");
  const fs::path pa = pasta_local(copiar_local(a, base()));
  const fs::path pb = pasta_local(copiar_local(b, base()));
  EXPECT_NE(pa, pb);
  EXPECT_EQ(ler(pa / "\xff.db"), "a");
  EXPECT_EQ(ler(pb / "\xfe.db"), "b");
}

TEST_F(PastasTest, AMissingFileOrAFolderIsNotFound) {
  fs::create_directories(raiz_ / "pasta.db");
  for (const fs::path& p : {raiz_ / "nada.db", raiz_ / "pasta.db"}) {
    auto r = copiar_local(p, base());
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().code, CodigoDeErro::database_not_found);
    EXPECT_EQ(r.error().details.at("path"), p.string());
  }
}

TEST_F(PastasTest, AFolderThatCannotBeMadeIsAnIoError) {
  escrever(base() / "corvalen", "um arquivo no caminho");
  const fs::path origem = raiz_ / "app.db";
  escrever(origem, "x");
  auto r = copiar_local(origem, base());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, CodigoDeErro::permission_denied);
  EXPECT_EQ(r.error().mensagem(), "Not a directory (os error 20)");
}

TEST_F(PastasTest, NamesDeviceAndBeforeAgentFolders) {
  const DatabaseRef ref{"emulator-5554", "com.example.notes", "files/db/main.db", 0, {}};
  EXPECT_EQ(pasta_do_aparelho(base(), ref),
            base() / "corvalen" / "emulator-5554" / "com.example.notes" / "files_db_main.db");
  EXPECT_EQ(
      pasta_do_retrato(base(), "sessao-1", ref),
      base() / "antes-do-agente" / "sessao-1" / "emulator-5554" / "com.example.notes" / "files_db_main.db");
  const DatabaseRef sem_barra{"emu", "com.a.b", "x\\y.db", 0, {}};
  EXPECT_EQ(pasta_do_retrato(base(), "s", sem_barra),
            base() / "antes-do-agente" / "s" / "emu" / "com.a.b" / "x\\y.db");
  const DatabaseRef local{"local", "local.arquivo", "/home/u/dados.db", 0, {}};
  EXPECT_EQ(pasta_do_retrato(base(), "s", local),
            base() / "antes-do-agente" / "s" / "local" / "local.arquivo" / "_home_u_dados.db");
  EXPECT_FALSE(fs::exists(base()));
}

TEST_F(PastasTest, EveryPathHasAFolderNameOfItsOwn) {
  // The folder name of a path, as the device and before-agent folders end in it.
  const auto nome = [&](const std::string& caminho) {
    const DatabaseRef ref{"emu", "com.a.b", caminho, 0, {}};
    const fs::path pasta = pasta_do_aparelho(base(), ref);
    EXPECT_EQ(pasta.parent_path(), base() / "corvalen" / "emu" / "com.a.b") << caminho;
    const auto retrato = pasta_do_retrato(base(), "s", ref);
    EXPECT_TRUE(retrato.has_value()) << caminho;
    if (retrato) {
      EXPECT_EQ(retrato->filename(), pasta.filename()) << caminho;
    }
    return pasta.filename().string();
  };
  struct Caso {
    std::string caminho;
    std::string nome;
  };
  const Caso casos[] = {
      {"databases/app.db", "databases_app.db"},       {"app.db", "app.db"},
      {"databases/a/b.db", "databases_a_b.db"},       {"databases/a_b.db", "databases_a%5Fb.db"},
      {"databases/a%5Fb.db", "databases_a%255Fb.db"}, {"databases/a%2Fb.db", "databases_a%252Fb.db"},
      {"databases/_/b.db", "databases_%5F_b.db"},     {"databases//_b.db", "databases__%5Fb.db"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(nome(c.caminho), c.nome);
  }
  // Paths whose names would pass one component: each still gets one, at most 255 bytes, cut before the
  // hash on a whole character, and two that share their first bytes get two.
  const std::string longo = "databases/" + std::string(300, 'd') + "/app.db";
  const std::string outro_longo = "databases/" + std::string(300, 'd') + "/app_.db";
  // "é" would end at byte 238, one past the room before the hash.
  const std::string acentuado = "databases/" + std::string(226, 'x') + "\xc3\xa9/" + std::string(50, 'y');
  const std::string longo_com_barras = "databases/" + std::string(226, '_') + "/app.db";
  for (const auto& caminho : {longo, outro_longo, acentuado, longo_com_barras}) {
    const std::string n = nome(caminho);
    EXPECT_LE(n.size(), 255u) << caminho;
    EXPECT_EQ(n.find('/'), std::string::npos) << n;
    EXPECT_EQ(n.substr(n.size() - 18, 2), "%-") << n;
  }
  EXPECT_EQ(nome(longo), std::string("databases_") + std::string(255 - 18 - 10, 'd') +
                             fmt::format("%-{:016x}", fnv1a_64(longo)));
  EXPECT_NE(nome(longo), nome(outro_longo));
  // The "é" that does not fit before the hash is left out whole, and so is a "%5F" escape.
  EXPECT_EQ(nome(acentuado).substr(0, nome(acentuado).size() - 18), "databases_" + std::string(226, 'x'));
  EXPECT_EQ(nome(longo_com_barras).size(), 10u + 75 * 3 + 18);
  std::set<std::string> nomes;
  for (const auto& c : casos)
    nomes.insert(c.nome);
  for (const auto& caminho : {longo, outro_longo, acentuado, longo_com_barras})
    nomes.insert(nome(caminho));
  EXPECT_EQ(nomes.size(), std::size(casos) + 4);
  EXPECT_FALSE(fs::exists(base()));
}

TEST_F(PastasTest, ADatabaseIsItsDevicePackageAndPathWhateverTheReferenceSaysBesides) {
  const DatabaseRef notas{"emulator-5554", "com.exemplo.notas", "databases/sub/notas.db", 4096, {}};
  EXPECT_EQ(identidade_do_banco(notas), "emulator-5554/com.exemplo.notas/databases/sub/notas.db");
  // Another scan's reference is the same database.
  DatabaseRef outra_varredura = notas;
  outra_varredura.sizeBytes = 8192;
  outra_varredura.sidecars = {"databases/sub/notas.db-wal"};
  EXPECT_EQ(identidade_do_banco(outra_varredura), identidade_do_banco(notas));
  EXPECT_EQ(pasta_do_aparelho(base(), outra_varredura), pasta_do_aparelho(base(), notas));
  // Another device, or a path that differs only in "/" and "_", is another database.
  for (auto mudar : {+[](DatabaseRef& r) { r.deviceId = "R58M"; },
                     +[](DatabaseRef& r) { r.path = "databases/sub_notas.db"; },
                     +[](DatabaseRef& r) { r.packageId = "com.exemplo.outro"; }}) {
    DatabaseRef outro = notas;
    mudar(outro);
    EXPECT_NE(identidade_do_banco(outro), identidade_do_banco(notas)) << outro.path;
    EXPECT_NE(pasta_do_aparelho(base(), outro), pasta_do_aparelho(base(), notas)) << outro.path;
    EXPECT_NE(*pasta_do_retrato(base(), "s", outro), *pasta_do_retrato(base(), "s", notas)) << outro.path;
  }
  // Two spellings of one local file, whatever package the reference carries; a file that does not exist
  // keeps its path as given.
  const fs::path pasta = raiz_ / "dados";
  escrever(pasta / "a.db", "x");
  const DatabaseRef local{"local", "local.arquivo", (pasta / "a.db").string(), 0, {}};
  const DatabaseRef outra_grafia{"local", "qualquer", (pasta / ".." / "dados" / "a.db").string(), 0, {}};
  EXPECT_EQ(identidade_do_banco(local), "local/local.arquivo/" + (pasta / "a.db").string());
  EXPECT_EQ(identidade_do_banco(outra_grafia), identidade_do_banco(local));
  EXPECT_EQ(*pasta_do_retrato(base(), "s", outra_grafia), *pasta_do_retrato(base(), "s", local));
  EXPECT_EQ(identidade_do_banco(DatabaseRef{"local", "local.arquivo", "/nao/existe.db", 0, {}}),
            "local/local.arquivo//nao/existe.db");
}

// A text of the cases file: a string, or a list of parts, each a string or [text, times] (for long names).
std::string texto_do_caso(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string texto;
  for (const auto& parte : v) {
    if (parte.is_string()) {
      texto += parte.get<std::string>();
    } else {
      for (int i = 0; i < parte.at(1).get<int>(); ++i)
        texto += parte.at(0).get<std::string>();
    }
  }
  return texto;
}

// The reference rules as a table of cases (referencias.jsonl: a reference, the field refused first or ""
// when it is valid, and what the case shows).
TEST(ValidarReferencia, NamesTheFirstBadField) {
  std::ifstream tabela(CVL_SOURCE_DIR "/libs/device/tests/referencias.jsonl");
  ASSERT_TRUE(tabela) << "referencias.jsonl";
  int casos = 0;
  std::string linha;
  while (std::getline(tabela, linha)) {
    if (linha.empty()) continue;
    const auto caso = nlohmann::json::parse(linha);
    const auto& r = caso.at("ref");
    DatabaseRef ref{texto_do_caso(r.at("deviceId")),
                    texto_do_caso(r.at("packageId")),
                    texto_do_caso(r.at("path")),
                    r.at("sizeBytes").get<std::uint64_t>(),
                    {}};
    for (const auto& companheiro : r.at("sidecars"))
      ref.sidecars.push_back(texto_do_caso(companheiro));
    const auto campo = caso.at("campo").get<std::string>();
    SCOPED_TRACE(caso.at("caso").get<std::string>());
    const auto resultado = validar_referencia(ref);
    if (campo.empty()) {
      EXPECT_TRUE(resultado.has_value()) << resultado.error().mensagem();
    } else {
      ASSERT_FALSE(resultado.has_value()) << campo;
      EXPECT_EQ(resultado.error().code, CodigoDeErro::invalid_argument);
      EXPECT_EQ(resultado.error().details.at("campo"), campo);
    }
    ++casos;
  }
  EXPECT_GE(casos, 30);
}

TEST_F(PastasTest, TheBeforeAgentFolderChecksWhatNoReferenceCheckCovers) {
  const DatabaseRef bom{"emu", "com.a.b", "databases/x.db", 0, {}};
  for (const std::string& sessao :
       {std::string(), std::string(".."), std::string("a/b"), std::string(256, 's')}) {
    EXPECT_EQ(pasta_do_retrato(base(), sessao, bom).error().code, CodigoDeErro::invalid_argument) << sessao;
  }
  EXPECT_TRUE(pasta_do_retrato(base(), std::string(255, 's'), bom).has_value());
  // A local path is any length, and its folder name still one component.
  const DatabaseRef longo{"local", "local.arquivo", "/" + std::string(255, 'x'), 0, {}};
  const auto do_longo = pasta_do_retrato(base(), "s", longo);
  ASSERT_TRUE(do_longo.has_value()) << do_longo.error().mensagem();
  EXPECT_EQ(do_longo->parent_path(), base() / "antes-do-agente" / "s" / "local" / "local.arquivo");
  EXPECT_EQ(do_longo->filename().string().size(), 255u);
  // A local reference's package is nobody's check: its copy sits under "local.arquivo" whatever it says.
  const DatabaseRef fora{"local", "../../fora", "/home/u/dados.db", 0, {}};
  EXPECT_EQ(pasta_do_retrato(base(), "s", fora),
            base() / "antes-do-agente" / "s" / "local" / "local.arquivo" / "_home_u_dados.db");
  EXPECT_FALSE(fs::exists(base()));
}

}  // namespace
}  // namespace cvl::device
