// A report from the window through cvl-harness: `registrar_erro` queues it anonymised and the sender delivers
// it to the fake report store on 127.0.0.1; without the store's settings it stays queued.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cvl/teste/pasta_temporaria.hpp"
#include "cvl/teste/processo_de_linhas.hpp"
#include "loja_falsa.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using cvl::teste::LojaFalsa;
using cvl::teste::Rota;

// The harness with its folders under the test's own root and no proxy of the machine in the way of loopback.
class Harness : public cvl::teste::ProcessoDeLinhas {
 public:
  Harness(const fs::path& raiz, std::vector<std::string> opcoes, const std::string& erros = {})
      : ProcessoDeLinhas(CVL_HARNESS, std::move(opcoes), ambiente(raiz), {}, erros) {}
  ~Harness() { terminar(); }

 private:
  static std::map<std::string, std::string> ambiente(const fs::path& raiz) {
    std::map<std::string, std::string> a{{"HOME", raiz.string()},
                                         {"XDG_DATA_HOME", (raiz / "dados").string()},
                                         {"XDG_CACHE_HOME", (raiz / "cache").string()}};
    for (const char* nome :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})
      a[nome] = "";
    return a;
  }
};

class RelatosPeloHarness : public ::testing::Test {
 protected:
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

  cvl::teste::PastaTemporaria pasta_{"cvl-relatos"};
  const fs::path raiz_ = pasta_.caminho();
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

TEST_F(RelatosPeloHarness, UmaRespostaQuebradaDaLojaNaoPoeOTokenNoStderr) {
  // A sign-up answer cut short inside its body, then one with a raw line feed in a token: each pass fails
  // with one line on standard error, which names the kind of answer and quotes nothing of it.
  loja_.roteirizar(Rota::cadastro, 200, R"({"idToken":"id-secreto","refreshToken":"renova-secre)");
  loja_.roteirizar(Rota::cadastro, 200, "{\"idToken\":\"id-se\ncreto\",\"refreshToken\":\"renova-secreto\"}");
  const fs::path erros = raiz_ / "erros.txt";
  Harness h(raiz_, opcoes_da_loja(), erros.string());
  h.enviar(chamada_de_relato(1));
  EXPECT_EQ(h.linha(), R"({"id":1,"ok":null})");
  auto linhas_adiadas = [&] {
    const std::string texto = ler(erros);
    std::size_t n = 0;
    for (auto p = texto.find("relatos: envio adiado"); p != std::string::npos;
         p = texto.find("relatos: envio adiado", p + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(loja_.esperar([&] { return linhas_adiadas() == 1; }));
  h.enviar(chamada_de_relato(2));  // wakes the sender for its second pass
  EXPECT_EQ(h.linha(), R"({"id":2,"ok":null})");
  ASSERT_TRUE(loja_.esperar([&] { return linhas_adiadas() == 2; }));
  const std::string texto = ler(erros);
  EXPECT_EQ(texto.find("secre"), std::string::npos) << texto;
  EXPECT_NE(texto.find("relatos: envio adiado (resposta da autenticacao nao e JSON)\n"), std::string::npos)
      << texto;
  EXPECT_EQ(loja_.contar(Rota::cadastro), 2u);
  EXPECT_TRUE(loja_.documentos().empty());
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
