// A report from the window through cvl-harness: `registrar_erro` queues it anonymised and the sender delivers
// it to the fake report store on 127.0.0.1; without the store's settings it stays queued.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "loja_falsa.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using cvl::teste::LojaFalsa;
using cvl::teste::Rota;

// The harness as a child: its stdin written line by line, its stdout read line by line.
class Harness {
 public:
  Harness(const fs::path& raiz, std::vector<std::string> opcoes) {
    int entrada[2];
    int saida[2];
    EXPECT_EQ(pipe2(entrada, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(saida, O_CLOEXEC), 0);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
    std::vector<std::string> argv{CVL_HARNESS};
    argv.insert(argv.end(), opcoes.begin(), opcoes.end());
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    // The folders under the test's own root; no proxy of the machine in the way of loopback.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string par(*e);
      auto igual = par.find('=');
      if (igual != std::string::npos) env[par.substr(0, igual)] = par.substr(igual + 1);
    }
    for (const char* nome :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      env.erase(nome);
    env["HOME"] = raiz.string();
    env["XDG_DATA_HOME"] = (raiz / "dados").string();
    env["XDG_CACHE_HOME"] = (raiz / "cache").string();
    std::vector<std::string> pares;
    for (const auto& [k, v] : env)
      pares.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& p : pares)
      envp.push_back(p.data());
    envp.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, args[0], &acoes, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&acoes);
    ::close(entrada[0]);
    ::close(saida[1]);
    escrita_ = entrada[1];
    leitura_ = saida[0];
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() { terminar(); }

  void enviar(const Json& chamada) {
    std::string linha = chamada.dump() + "\n";
    ASSERT_EQ(::write(escrita_, linha.data(), linha.size()), static_cast<ssize_t>(linha.size()));
  }

  // The next line of output; empty once the output has ended or after 30 s without one.
  std::string linha() {
    for (;;) {
      auto fim = lido_.find('\n');
      if (fim != std::string::npos) {
        std::string l = lido_.substr(0, fim);
        lido_.erase(0, fim + 1);
        return l;
      }
      pollfd p{.fd = leitura_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, 30000) <= 0) return {};
      char bloco[4096];
      ssize_t n = ::read(leitura_, bloco, sizeof bloco);
      if (n <= 0) return {};
      lido_.append(bloco, static_cast<std::size_t>(n));
    }
  }

  // Closes the input and waits for the exit status.
  int terminar() {
    if (pid_ <= 0) return status_;
    ::close(escrita_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(leitura_);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int escrita_ = -1;
  int leitura_ = -1;
  int status_ = -1;
  std::string lido_;
};

class RelatosPeloHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "cvl-relatos-XXXXXX").string();
    raiz_ = ::mkdtemp(modelo.data());
  }
  void TearDown() override {
    std::error_code e;
    fs::remove_all(raiz_, e);
  }

  std::vector<std::string> opcoes_da_loja() const {
    return {"--relatos-projeto",    "projeto-teste",   "--relatos-chave", "chave-de-teste",
            "--relatos-cadastro",   loja_.base(),      "--relatos-token", loja_.base(),
            "--relatos-documentos", loja_.base() + "/"};
  }
  fs::path pasta() const { return raiz_ / "dados" / "com.brantwick.corvalen" / "relatos"; }

  static Json chamada_de_relato(int id) {
    return Json{{"id", id},
                {"cmd", "registrar_erro"},
                {"args",
                 {{"relato",
                   {{"camada", "interface"},
                    {"classe", "TabelaDeDados"},
                    {"metodo", "carregar"},
                    {"motivo", "nao abriu /home/ana/bancos/notas.db; avise ana.silva@exemplo.com."},
                    {"codigo", "sql"},
                    {"local", "/home/ana/app/index.js:3:9"},
                    {"pilha", {"carregar@/home/ana/app/index.js:3:9", "org.exemplo.notas"}},
                    {"fatal", false},
                    {"id", "escolhido-pela-janela"},
                    {"extra", 1}}}}}};
  }

  fs::path raiz_;
  LojaFalsa loja_;
};

std::string ler(const fs::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

TEST_F(RelatosPeloHarness, UmRelatoDaJanelaChegaALojaAnonimizado) {
  Harness h(raiz_, opcoes_da_loja());
  h.enviar(chamada_de_relato(1));
  EXPECT_EQ(h.linha(), R"({"id":1,"ok":null})");
  ASSERT_TRUE(loja_.esperar([&] { return !loja_.documentos().empty(); }));
  auto documentos = loja_.documentos();
  ASSERT_EQ(documentos.size(), 1u);
  const Json& campos = documentos[0].second;
  EXPECT_EQ(campos["motivo"], Json({{"stringValue", "nao abriu <caminho>; avise <email>"}}));
  EXPECT_EQ(campos["local"], Json({{"stringValue", "<caminho>:3:9"}}));
  EXPECT_EQ(campos["pilha"], Json::parse(R"({"arrayValue":{"values":[{"stringValue":"carregar@<caminho>:3:9"},
                                             {"stringValue":"<pacote>"}]}})"));
  EXPECT_EQ(campos["codigo"], Json({{"stringValue", "sql"}}));
  EXPECT_EQ(campos["versao"], Json({{"stringValue", "0.1.3"}}));
  EXPECT_EQ(campos["camada"], Json({{"stringValue", "interface"}}));
  EXPECT_EQ(campos["fatal"], Json({{"booleanValue", false}}));
  EXPECT_NE(documentos[0].first, "escolhido-pela-janela");
  EXPECT_EQ(campos["id"], Json({{"stringValue", documentos[0].first}}));
  EXPECT_EQ(campos.size(), 12u) << "unknown keys are not stored";

  // Sent: both queue files are gone, the anonymous identity is kept for the next run.
  ASSERT_TRUE(loja_.esperar([&] { return !fs::exists(pasta() / "relatos-enviando.jsonl"); }));
  EXPECT_FALSE(fs::exists(pasta() / "relatos-pendentes.jsonl"));
  struct stat info {};
  ASSERT_EQ(::stat((pasta() / "credencial-anonima").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ler(pasta() / "credencial-anonima"), "renova-1");
  EXPECT_EQ(h.terminar(), 0);

  // A later run refreshes with the stored token instead of signing up, and sends what an earlier run left.
  fs::copy_file(CVL_SOURCE_DIR "/libs/relato/tests/anonimizacao.jsonl", pasta() / "nao-e-fila.jsonl");
  {
    std::ofstream(pasta() / "relatos-enviando.jsonl")
        << R"({"id":"1-2-3","camada":"nucleo","classe":"k","metodo":"m","motivo":"de antes"})"
        << "\n";
  }
  Harness outra(raiz_, opcoes_da_loja());
  ASSERT_TRUE(loja_.esperar([&] { return loja_.documentos().size() == 2; }));
  EXPECT_EQ(loja_.documentos()[1].first, "1-2-3");
  EXPECT_EQ(loja_.contar(Rota::cadastro), 1u);
  EXPECT_EQ(loja_.contar(Rota::token), 1u);
}

TEST_F(RelatosPeloHarness, SemConfiguracaoORelatoFicaNaFila) {
  Harness h(raiz_, {});
  h.enviar(chamada_de_relato(1));
  EXPECT_EQ(h.linha(), R"({"id":1,"ok":null})");
  EXPECT_EQ(h.terminar(), 0);
  std::string fila = ler(pasta() / "relatos-pendentes.jsonl");
  EXPECT_NE(fila.find(R"("motivo":"nao abriu <caminho>; avise <email>")"), std::string::npos) << fila;
  EXPECT_TRUE(fila.ends_with("}\n"));
  EXPECT_TRUE(loja_.pedidos().empty());
}

TEST_F(RelatosPeloHarness, RespondeNullMesmoQuandoNaoConsegueGuardar) {
  fs::create_directories(pasta() / "relatos-pendentes.jsonl");  // a folder where the file belongs
  Harness h(raiz_, {});
  h.enviar(chamada_de_relato(1));
  EXPECT_EQ(h.linha(), R"({"id":1,"ok":null})");
}

TEST_F(RelatosPeloHarness, OpcaoSemValorERecusada) {
  Harness h(raiz_, {"--relatos-chave"});
  EXPECT_EQ(h.terminar(), 2);
}

}  // namespace
