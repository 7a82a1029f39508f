// A new process of the program (a harness started per call, a new window) and a local file it read before:
// an unchanged file is served from the copy an earlier process made, a file another program changed in any
// way is read afresh, and whatever a process killed midway leaves, the next one never serves an old state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base_do_harness.hpp"

namespace cvl::teste {
namespace {

using namespace std::chrono_literals;

class ProcessoNovo : public HarnessTest {
 protected:
  // What a new process reads of the file: the tables with their counts, then the first page of "t".
  struct Lido {
    std::uint64_t total = 0;
    std::vector<std::string> valores;
  };
  Lido ler_num_processo_novo() {
    Harness h(ambiente());
    h.enviar(1, "abrir_arquivo", {{"caminho", arquivo_.string()}});
    const Json tabelas = Json::parse(h.resposta(1));
    h.enviar(2, "consultar_tabela",
             {{"referencia", ref_local(arquivo_)}, {"tabela", "t"}, {"offset", 0}, {"limit", 50}});
    const Json pagina = Json::parse(h.resposta(2));
    h.encerrar();
    Lido lido;
    EXPECT_TRUE(tabelas.contains("ok")) << tabelas.dump();
    EXPECT_TRUE(pagina.contains("ok")) << pagina.dump();
    if (!tabelas.contains("ok") || !pagina.contains("ok")) return lido;
    for (const auto& tabela : tabelas["ok"]) {
      if (tabela["name"] == "t") lido.total = tabela["rowCount"].get<std::uint64_t>();
    }
    EXPECT_EQ(pagina["ok"]["total"].get<std::uint64_t>(), lido.total);
    for (const auto& linha : pagina["ok"]["rows"])
      lido.valores.push_back(linha[0].get<std::string>());
    return lido;
  }

  // The one working folder of local copies under the cache folder, and its main file.
  fs::path pasta_da_copia() const {
    for (const auto& entrada : fs::directory_iterator(raiz_ / "cache" / "corvalen" / "local")) {
      if (entrada.is_directory() && entrada.path().extension().empty()) return entrada.path();
    }
    ADD_FAILURE() << "no working copy";
    return {};
  }

  fs::path arquivo_ = raiz_ / "dados" / "outro.db";
};

struct stat estado_de(const fs::path& arquivo) {
  struct stat st {};
  EXPECT_EQ(::stat(arquivo.c_str(), &st), 0) << arquivo;
  return st;
}

void repor_tempos(const fs::path& arquivo, const struct stat& antes) {
  const timespec tempos[2] = {antes.st_atim, antes.st_mtim};
  EXPECT_EQ(::utimensat(AT_FDCWD, arquivo.c_str(), tempos, 0), 0) << arquivo;
}

// Each change comes from another program between two of our processes and leaves sizes and modification
// times as they were.
TEST_F(ProcessoNovo, AnUnchangedFileIsNotCopiedAgainAndAnyChangeIsSeenByTheNextProcess) {
  struct Caso {
    const char* nome;
    const char* modo;
    // Changes 'bbb' to 'qqq' through `escritor` (kept open by the other program) or the file itself.
    std::function<void(const fs::path&, ConexaoDireta&)> mudar;
  };
  const std::vector<Caso> casos = {
      {"a commit inside a log that started over, its times put back", "WAL",
       [](const fs::path& banco, ConexaoDireta& escritor) {
         const fs::path wal = banco.string() + "-wal";
         const struct stat principal = estado_de(banco);
         const struct stat antes = estado_de(wal);
         escritor.executar("PRAGMA wal_checkpoint(RESTART); UPDATE t SET x = 'qqq' WHERE x = 'bbb'");
         ASSERT_EQ(estado_de(wal).st_size, antes.st_size);
         repor_tempos(wal, antes);
         repor_tempos(banco, principal);
       }},
      {"a commit in rollback-journal mode, its time put back", "DELETE",
       [](const fs::path& banco, ConexaoDireta& escritor) {
         const struct stat antes = estado_de(banco);
         escritor.executar("UPDATE t SET x = 'qqq' WHERE x = 'bbb'");
         ASSERT_EQ(estado_de(banco).st_size, antes.st_size);
         repor_tempos(banco, antes);
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    fs::remove_all(raiz_ / "cache");
    fs::create_directories(raiz_ / "cache");
    for (const char* sufixo : {"", "-wal", "-shm", "-journal"})
      fs::remove(arquivo_.string() + sufixo);
    executar_sql(arquivo_, std::string("PRAGMA journal_mode=") + caso.modo + "; CREATE TABLE t (x);");
    std::optional<ConexaoDireta> escritor;
    escritor.emplace(arquivo_);
    escritor->executar(
        "PRAGMA wal_autocheckpoint=0; CREATE TABLE enchimento (b); INSERT INTO enchimento VALUES "
        "(randomblob(20000)); INSERT INTO t VALUES ('aaa'), ('bbb'), ('ccc')");

    const Lido primeiro = ler_num_processo_novo();
    EXPECT_EQ(primeiro.total, 3u);
    EXPECT_EQ(primeiro.valores, (std::vector<std::string>{"aaa", "bbb", "ccc"}));
    // A mark in the copy's folder (a name the engine takes for a companion) stays while nobody copies again,
    // and the counts' record is not written again while nobody counts again.
    const fs::path pasta = pasta_da_copia();
    std::ofstream{pasta / "marca-shm"}.close();
    const fs::path contagens = pasta.string() + "%contagens";
    ASSERT_TRUE(fs::exists(contagens));
    const auto contadas = fs::last_write_time(contagens);
    std::this_thread::sleep_for(20ms);

    for (int i = 0; i < 2; ++i) {
      const Lido lido = ler_num_processo_novo();
      EXPECT_EQ(lido.total, 3u);
      EXPECT_EQ(lido.valores, primeiro.valores);
      EXPECT_TRUE(fs::exists(pasta / "marca-shm")) << "copied again by process " << i;
      EXPECT_EQ(fs::last_write_time(contagens), contadas) << "counted again by process " << i;
    }

    caso.mudar(arquivo_, *escritor);
    const Lido depois = ler_num_processo_novo();
    EXPECT_EQ(depois.valores, (std::vector<std::string>{"aaa", "qqq", "ccc"}));
    EXPECT_EQ(depois.total, 3u);
    EXPECT_FALSE(fs::exists(pasta_da_copia() / "marca-shm"));

    // A row more, the other program gone: the count follows too.
    escritor->executar("INSERT INTO t VALUES ('ddd')");
    escritor.reset();
    const Lido mais = ler_num_processo_novo();
    EXPECT_EQ(mais.total, 4u);
    EXPECT_EQ(mais.valores, (std::vector<std::string>{"aaa", "qqq", "ccc", "ddd"}));
    EXPECT_EQ(ler_num_processo_novo().valores, mais.valores);
  }
}

// A record that is not whole (a crash of the system while it was written), one of another file, and what a
// process killed at any moment of its copy and records leaves: the next process reads what the file holds.
TEST_F(ProcessoNovo, NoLeftoverOfAKilledProcessOrADamagedRecordIsEverServed) {
  executar_sql(arquivo_, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES ('v0');");
  ConexaoDireta escritor(arquivo_);
  escritor.executar("PRAGMA wal_autocheckpoint=0; CREATE TABLE enchimento (b);");
  // Enough pages that the copy takes a while, so kills land inside it and inside the records' writes.
  escritor.executar(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
      "INSERT INTO enchimento SELECT randomblob(4000) FROM n;");
  ASSERT_EQ(ler_num_processo_novo().valores, std::vector<std::string>{"v0"});
  const fs::path pasta = pasta_da_copia();
  const fs::path registro = pasta.string() + "%copia";
  ASSERT_TRUE(fs::exists(registro));

  // A commit that leaves the log's size and times as they were.
  const auto commit_escondido = [&](const std::string& valor) {
    const fs::path wal = arquivo_.string() + "-wal";
    const struct stat principal = estado_de(arquivo_);
    const struct stat log = estado_de(wal);
    escritor.executar("PRAGMA wal_checkpoint(RESTART); UPDATE t SET x = '" + valor + "'");
    ASSERT_EQ(estado_de(wal).st_size, log.st_size);
    repor_tempos(wal, log);
    repor_tempos(arquivo_, principal);
  };
  struct Dano {
    const char* nome;
    std::function<std::string(const std::string&)> fazer;
  };
  const std::vector<Dano> danos = {
      {"cut short", [](const std::string& texto) { return texto.substr(0, texto.size() / 2); }},
      {"its seal gone", [](const std::string& texto) { return texto.substr(0, texto.rfind("selo")); }},
      {"one digit changed, seal kept",
       [](const std::string& texto) {
         std::string mudado = texto;
         const std::size_t digito = mudado.find_first_of("123456789", mudado.find('\n', 20));
         mudado[digito] = mudado[digito] == '9' ? '8' : '9';
         return mudado;
       }},
      {"empty", [](const std::string&) { return std::string(); }},
  };
  int versao = 0;
  for (const Dano& dano : danos) {
    SCOPED_TRACE(dano.nome);
    // The record of the copy that stands for the file now, damaged: the next process copies again.
    const std::string inteiro = [&] {
      std::ifstream entrada(registro, std::ios::binary);
      return std::string{std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
    }();
    ASSERT_FALSE(inteiro.empty());
    std::ofstream{pasta_da_copia() / "marca-shm"}.close();
    std::ofstream(registro, std::ios::binary | std::ios::trunc) << dano.fazer(inteiro);
    EXPECT_EQ(ler_num_processo_novo().valores, std::vector<std::string>{"v0"});
    EXPECT_FALSE(fs::exists(pasta_da_copia() / "marca-shm"));
  }

  // Kills at moments spread over the start, the copy, the records and the reads.
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    commit_escondido("v" + std::to_string(++versao));
    {
      Harness morto(ambiente());
      morto.enviar(1, "abrir_arquivo", {{"caminho", arquivo_.string()}});
      std::this_thread::sleep_for(std::chrono::milliseconds(2 * i));
      ::kill(morto.pid(), SIGKILL);
      morto.terminar();
    }
    EXPECT_EQ(ler_num_processo_novo().valores, std::vector<std::string>{"v" + std::to_string(versao)});
  }
  EXPECT_EQ(linhas_sql(arquivo_, "SELECT x FROM t"), std::vector<std::string>{"v" + std::to_string(versao)});
}

}  // namespace
}  // namespace cvl::teste
