// The report store client against the fake store on 127.0.0.1: sign-up, the stored refresh token, the token
// cache and its expiry (on a clock the test moves), documents in queue order with their typed values, the
// 401 retry, failures that stop a pass, and what the error texts quote.
#include "cvl/relato/firebase.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apoio.hpp"
#include "loja_falsa.hpp"

namespace cvl::relato {
namespace {

using namespace std::chrono_literals;
using cvl::teste::LojaFalsa;
using cvl::teste::Rota;
using teste::relato_da_janela;
using teste::texto_da_falha;

// Runs every test against the fake store held in loja_. The clock given to DestinoFirebase reads
// agora_, so tests age tokens by moving agora_ rather than by sleeping.
class Firebase : public ::testing::Test {
 protected:
  // All three endpoints point at the fake store, plus an optional path prefix.
  ConfiguracaoDaLoja configuracao(const std::string& prefixo = "") const {
    return ConfiguracaoDaLoja{.projeto = "projeto-teste",
                              .chave_da_api = "chave-de-teste",
                              .cadastro = loja_.base() + prefixo,
                              .token = loja_.base() + prefixo,
                              .documentos = loja_.base() + prefixo};
  }
  // The lambda captures this, so later changes to agora_ are seen by the destination on each read.
  std::unique_ptr<DestinoFirebase> destino(ConfiguracaoDaLoja c) {
    return std::make_unique<DestinoFirebase>(
        std::move(c), credencial_, rede::ClienteHttp(rede::EscolhaDeProxy{}), [this] { return agora_; });
  }
  std::unique_ptr<DestinoFirebase> destino() { return destino(configuracao()); }

  // Reports as the queue stores them: with ids.
  std::vector<Relato> relatos(std::initializer_list<const char*> motivos) {
    std::vector<Relato> lista;
    for (const char* m : motivos) {
      Relato r = relato_da_janela(m);
      r.id = std::string("id-") + m;
      // A fixed time, so the stored documents are easy to predict.
      r.quandoMs = 1700000000123;
      lista.push_back(r);
    }
    return lista;
  }

  // Lists ids in the order the fake store received them.
  std::vector<std::string> ids_guardados() const {
    std::vector<std::string> ids;
    for (const auto& [id, campos] : loja_.documentos())
      ids.push_back(id);
    return ids;
  }

  LojaFalsa loja_;
  teste::PastaTemporaria pasta_;
  // The "relatos" folder does not exist yet; the first sign-up creates it.
  std::filesystem::path credencial_ = pasta_.caminho() / "relatos" / "credencial-anonima";
  std::chrono::steady_clock::time_point agora_ = std::chrono::steady_clock::now();
};

// A first send with no stored credential signs up once and never refreshes. It keeps only the
// refresh token, at mode 0600 inside a folder at 0700, then creates the document with the id token
// as bearer.
TEST_F(Firebase, PrimeiraVezCadastraGuardaARenovacaoEManda) {
  auto d = destino();
  Relato r = relato_da_janela("sem acesso");
  r.id = "18b-2a-0";
  r.quandoMs = 1700000000123;
  r.versao = "0.1.3";
  r.sistema = "linux x86_64";
  r.local = "a.ts:1:2";
  r.pilha = {"f@a.ts:1:2", "g"};
  r.fatal = true;
  ASSERT_TRUE(d->enviar({r}));

  EXPECT_EQ(loja_.contar(Rota::cadastro), 1u);
  EXPECT_EQ(loja_.contar(Rota::token), 0u);
  EXPECT_EQ(teste::ler(credencial_), "renova-1") << "the refresh token alone, no newline";
  struct stat arquivo {
  }, pasta{};
  ASSERT_EQ(::stat(credencial_.c_str(), &arquivo), 0);
  ASSERT_EQ(::stat(credencial_.parent_path().c_str(), &pasta), 0);
  EXPECT_EQ(arquivo.st_mode & 0777, 0600u);
  EXPECT_EQ(pasta.st_mode & 0777, 0700u);

  auto pedidos = loja_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].caminho, "/v1/accounts:signUp");
  EXPECT_EQ(pedidos[0].consulta.at("key"), "chave-de-teste");
  EXPECT_EQ(nlohmann::json::parse(pedidos[0].corpo), nlohmann::json({{"returnSecureToken", true}}));
  EXPECT_EQ(pedidos[0].cabecalhos.at("content-type"), "application/json; charset=utf-8");
  // documentId comes from the report's id, so a resend targets the same document.
  EXPECT_EQ(pedidos[1].caminho, "/v1/projects/projeto-teste/databases/(default)/documents/relatos");
  EXPECT_EQ(pedidos[1].consulta.at("documentId"), "18b-2a-0");
  EXPECT_EQ(pedidos[1].cabecalhos.at("authorization"), "Bearer id-1");
  // No "Expect" header, so the body goes in one round trip.
  EXPECT_EQ(pedidos[1].cabecalhos.count("expect"), 0u);

  auto documentos = loja_.documentos();
  ASSERT_EQ(documentos.size(), 1u);
  // Every field is typed. quandoMs is an integerValue written as a decimal string, a missing
  // codigo becomes nullValue, and pilha becomes an arrayValue of strings.
  EXPECT_EQ(documentos[0].second, nlohmann::json::parse(R"({
    "id": {"stringValue": "18b-2a-0"},
    "quandoMs": {"integerValue": "1700000000123"},
    "versao": {"stringValue": "0.1.3"},
    "sistema": {"stringValue": "linux x86_64"},
    "camada": {"stringValue": "interface"},
    "classe": {"stringValue": "Tela"},
    "metodo": {"stringValue": "abrir"},
    "motivo": {"stringValue": "sem acesso"},
    "codigo": {"nullValue": null},
    "local": {"stringValue": "a.ts:1:2"},
    "pilha": {"arrayValue": {"values": [{"stringValue": "f@a.ts:1:2"}, {"stringValue": "g"}]}},
    "fatal": {"booleanValue": true}
  })"));
}

// With the fake store's 3600 s lifetime, the token is reused until 3600 - 120 = 3480 s. At 3479 s
// it is still reused; at 3480 s one refresh is sent with the stored "renova-1".
TEST_F(Firebase, TokenGuardadoAteCentoEVinteSegundosAntesDeExpirar) {
  auto d = destino();
  ASSERT_TRUE(d->enviar(relatos({"a"})));
  agora_ += 3479s;
  ASSERT_TRUE(d->enviar(relatos({"b"})));
  EXPECT_EQ(loja_.contar(Rota::cadastro) + loja_.contar(Rota::token), 1u) << "reused within its lifetime";
  agora_ += 1s;
  ASSERT_TRUE(d->enviar(relatos({"c"})));
  EXPECT_EQ(loja_.contar(Rota::token), 1u) << "3480 s later it is refreshed with the stored token";
  EXPECT_EQ(loja_.contar(Rota::cadastro), 1u);
  auto pedidos = loja_.pedidos();
  auto renovacao =
      std::find_if(pedidos.begin(), pedidos.end(), [](auto& p) { return p.rota == Rota::token; });
  ASSERT_NE(renovacao, pedidos.end());
  EXPECT_EQ(nlohmann::json::parse(renovacao->corpo),
            nlohmann::json({{"grant_type", "refresh_token"}, {"refresh_token", "renova-1"}}));
  EXPECT_EQ(ids_guardados(), (std::vector<std::string>{"id-a", "id-b", "id-c"}));
}

// The lifetime is read from the reply as a decimal string, and reuse lasts that many seconds minus
// 120. "3600" gives 3480 s, and "121" gives 1 s. "+60" and "120" give nothing, so the very next
// call asks again. Anything unreadable falls back to 3600 (3480 s): a number that isn't a string,
// an exponent, a sign without digits, a negative value, leading space or an overflowing value.
// "999999999999" is capped at one day, 86400 - 120 = 86280 s.
TEST_F(Firebase, DuracaoDoToken) {
  struct Caso {
    nlohmann::json duracao;
    std::optional<std::chrono::seconds> reusado_ate;  // none: never reused
  };
  const Caso casos[] = {
      {"3600", 3480s},
      {"+60", std::nullopt},
      {"120", std::nullopt},
      {"121", 1s},
      {"abc", 3480s},
      {"-5", 3480s},
      {"+", 3480s},
      {"", 3480s},
      {3600, 3480s},
      {"1e3", 3480s},
      {" 60", 3480s},
      {"99999999999999999999999", 3480s},
      {"999999999999", 86280s},
  };
  for (const auto& c : casos) {
    loja_.definir_duracao(c.duracao);
    // Removing the credential makes each case start with a fresh sign-up.
    std::filesystem::remove(credencial_);
    auto d = destino();
    auto inicio = agora_;
    ASSERT_TRUE(d->token_atual());
    std::size_t pedidos = loja_.pedidos().size();
    // At one second before the window ends no request is made; at the end exactly one is.
    if (c.reusado_ate) {
      agora_ = inicio + *c.reusado_ate - 1s;
      ASSERT_TRUE(d->token_atual());
      EXPECT_EQ(loja_.pedidos().size(), pedidos) << c.duracao.dump() << " is still fresh";
      agora_ = inicio + *c.reusado_ate;
    }
    ASSERT_TRUE(d->token_atual());
    EXPECT_EQ(loja_.pedidos().size(), pedidos + 1) << c.duracao.dump() << " is stale";
    // Puts the clock back, since agora_ is shared by the next case.
    agora_ = inicio;
  }
}

// A credential of only whitespace counts as missing. A padded one is trimmed before it is sent.
// The fake store refuses an unknown refresh with 400, which leads to a new sign-up whose token
// replaces the file.
TEST_F(Firebase, CredencialEmBrancoOuRecusadaLevaAUmCadastro) {
  std::filesystem::create_directories(credencial_.parent_path());
  teste::gravar(credencial_, " \n\t\r\n");
  ASSERT_TRUE(destino()->token_atual());
  EXPECT_EQ(loja_.contar(Rota::token), 0u) << "blank: as if missing";
  EXPECT_EQ(loja_.contar(Rota::cadastro), 1u);

  teste::gravar(credencial_, "  renova-desconhecida\n");
  ASSERT_TRUE(destino()->token_atual());
  auto pedidos = loja_.pedidos();
  // The three requests are the first sign-up, the refused refresh, then the second sign-up.
  ASSERT_EQ(pedidos.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(pedidos[1].corpo)["refresh_token"], "renova-desconhecida") << "trimmed";
  EXPECT_EQ(pedidos[2].rota, Rota::cadastro) << "a refused refresh (400) signs up again";
  EXPECT_EQ(teste::ler(credencial_), "renova-2");
}

// A symlink at the credential path is neither followed for reading nor written through. A fresh
// sign-up replaces the link with a regular file, and the link's target stays untouched.
TEST_F(Firebase, UmaLigacaoNoLugarDaCredencialNaoELidaNemEscritaPorDentro) {
  std::filesystem::create_directories(credencial_.parent_path());
  const std::filesystem::path alheia = pasta_.caminho() / "alheia";
  teste::gravar(alheia, "renova-alheia");
  std::filesystem::create_symlink(alheia, credencial_);
  ASSERT_TRUE(destino()->token_atual());
  EXPECT_EQ(loja_.contar(Rota::token), 0u) << "the linked token is never sent";
  EXPECT_EQ(loja_.contar(Rota::cadastro), 1u);
  EXPECT_EQ(teste::ler(alheia), "renova-alheia");
  EXPECT_FALSE(std::filesystem::is_symlink(credencial_)) << "the new token took the link's place";
  EXPECT_EQ(teste::ler(credencial_), "renova-1");
}

// The sign-up reply must hold a non-empty string idToken and refreshToken. The snake_case names
// work only when the camelCase ones are absent, not when they are present with a wrong type.
// Whitespace, line breaks and the non-breaking space make a token unusable. Any failure leaves no
// credential file.
TEST_F(Firebase, RespostasSemTokenUtilizavel) {
  struct Caso {
    nlohmann::json resposta;
    std::string erro;
  };
  const Caso casos[] = {
      {{{"idToken", 5}, {"id_token", "t"}, {"refreshToken", "r"}}, "resposta sem token"},
      {{{"id_token", "t"}, {"refresh_token", "r"}}, ""},
      {{{"idToken", "t"}}, "resposta sem renovacao"},
      {{{"idToken", "t"}, {"refreshToken", nullptr}, {"refresh_token", "r"}}, "resposta sem renovacao"},
      {{{"idToken", "t\r\nX-Injetado: 1"}, {"refreshToken", "r"}}, "resposta sem token"},
      {{{"idToken", "t t"}, {"refreshToken", "r"}}, "resposta sem token"},
      {{{"idToken", ""}, {"refreshToken", "r"}}, "resposta sem token"},
      {{{"idToken", "t"}, {"refreshToken", "r\u00a0"}}, "resposta sem renovacao"},
      {{{"idToken", "t"}, {"refreshToken", "r\n"}}, "resposta sem renovacao"},
      {nlohmann::json::array(), "resposta sem token"},
  };
  for (const auto& c : casos) {
    std::filesystem::remove(credencial_);
    loja_.substituir_resposta(Rota::cadastro, c.resposta);
    auto token = destino()->token_atual();
    if (c.erro.empty()) {
      EXPECT_EQ(token, "t") << c.resposta.dump();
    } else {
      EXPECT_EQ(texto_da_falha(token), c.erro) << c.resposta.dump();
      EXPECT_FALSE(std::filesystem::exists(credencial_)) << "a failure stores nothing";
    }
  }
}

// Error texts name only the service and status, or the kind of bad answer, and never quote the
// body.
TEST_F(Firebase, FalhasDoCadastroViramTextosQueNaoCitamAResposta) {
  loja_.roteirizar(Rota::cadastro, 503, std::string(1000, 'x'));
  auto d = destino();
  EXPECT_EQ(texto_da_falha(d->enviar(relatos({"a"}))), "autenticacao 503");
  // What the services answer may hold a token, whole or in part: a text names the kind of answer only.
  struct Caso {
    int status;
    std::string corpo;
    std::string erro;
  };
  // A truncated reply, or a raw newline inside a JSON string, is not valid JSON. Two hundred
  // nested brackets hit the nesting limit before anything else.
  const Caso casos[] = {
      {400, R"({"error":{"message":"INVALID_REFRESH_TOKEN renova-secreto"}})", "autenticacao 400"},
      {200, "nao e json", "resposta da autenticacao nao e JSON"},
      {200, R"({"idToken":"id-secreto","refreshToken":"renova-secre)", "resposta da autenticacao nao e JSON"},
      {200, "{\"idToken\":\"id-se\ncreto\",\"refreshToken\":\"renova-secreto\"}",
       "resposta da autenticacao nao e JSON"},
      {200, R"({"idToken":"id-secreto","x":)" + std::string(200, '[') + "}",
       "resposta da autenticacao aninhada alem do limite"},
  };
  for (const auto& c : casos) {
    loja_.roteirizar(Rota::cadastro, c.status, c.corpo);
    EXPECT_EQ(texto_da_falha(d->token_atual()), c.erro) << c.corpo;
  }
  // A body of kMaximoDaResposta + 10 bytes is rejected by size alone.
  loja_.roteirizar(Rota::cadastro, 200, std::string(rede::kMaximoDaResposta + 10, ' '));
  EXPECT_EQ(texto_da_falha(d->token_atual()), "resposta maior que 1 MiB");
  EXPECT_TRUE(ids_guardados().empty());
}

// Documents are sent in queue order, and the first failure ends the pass. The test expects "a"
// stored, "b" answered with 500, and "c" never sent.
TEST_F(Firebase, UmaFalhaParaOEnvioENaoMandaNadaDuasVezes) {
  auto d = destino();
  ASSERT_TRUE(d->token_atual());
  loja_.roteirizar(Rota::documentos, 0, "");
  loja_.roteirizar(Rota::documentos, 500, R"({"error":"interno"})");
  EXPECT_EQ(texto_da_falha(d->enviar(relatos({"a", "b", "c"}))), "firestore 500");
  EXPECT_EQ(loja_.contar(Rota::documentos), 2u) << "c is not tried";
  EXPECT_EQ(ids_guardados(), std::vector<std::string>{"id-a"});
  // The next pass sends the whole file again: the stored report answers 409, which counts as stored.
  ASSERT_TRUE(d->enviar(relatos({"a", "b", "c"})));
  EXPECT_EQ(ids_guardados(), (std::vector<std::string>{"id-a", "id-b", "id-c"}));
}

// After the store drops every token, the first create gets 401. One refresh follows and the create
// is retried, and that new token ("id-2") also serves "c".
TEST_F(Firebase, Um401TentaDeNovoUmaVezComTokenNovo) {
  auto d = destino();
  ASSERT_TRUE(d->enviar(relatos({"a"})));
  loja_.invalidar_tokens();
  ASSERT_TRUE(d->enviar(relatos({"b", "c"})));
  EXPECT_EQ(ids_guardados(), (std::vector<std::string>{"id-a", "id-b", "id-c"}));
  EXPECT_EQ(loja_.contar(Rota::token), 1u) << "one new token serves the rest of the batch";
  auto pedidos = loja_.pedidos();
  EXPECT_EQ(pedidos.back().cabecalhos.at("authorization"), "Bearer id-2");

  // Two scripted 401s show the retry happens once only; "d" and "e" are not stored.
  loja_.roteirizar(Rota::documentos, 401, "nao");
  loja_.roteirizar(Rota::documentos, 401, "de novo nao");
  EXPECT_EQ(texto_da_falha(d->enviar(relatos({"d", "e"}))), "firestore 401");
  EXPECT_EQ(ids_guardados().size(), 3u);
}

// The "/base/" prefix joins the path without a doubled slash. The id is percent-encoded in the
// query (space %20, & %26, = %3D, / %2F, ? %3F), and the store receives it decoded.
TEST_F(Firebase, PrefixoDeCaminhoEIdEscapado) {
  auto d = destino(configuracao("/base/"));
  auto lista = relatos({"a"});
  lista[0].id = "a b&c=d/e?f";
  ASSERT_TRUE(d->enviar(lista));
  auto pedidos = loja_.pedidos();
  ASSERT_EQ(pedidos.size(), 2u);
  EXPECT_EQ(pedidos[0].caminho, "/base/v1/accounts:signUp");
  EXPECT_EQ(pedidos[1].alvo,
            "/base/v1/projects/projeto-teste/databases/(default)/documents/"
            "relatos?documentId=a%20b%26c%3Dd%2Fe%3Ff");
  EXPECT_EQ(ids_guardados(), std::vector<std::string>{"a b&c=d/e?f"});
}

TEST_F(Firebase, ErrosDeRedeNaoContamSegredos) {
  ConfiguracaoDaLoja c = configuracao();
  // Port 1 on loopback refuses the connection. The API key travels in the sign-up query, yet the
  // resulting "rede: " text leaves it out.
  c.cadastro = "http://127.0.0.1:1";
  auto d = destino(c);
  auto texto = d->enviar(relatos({"a"}));
  ASSERT_FALSE(texto);
  EXPECT_TRUE(texto.error().mensagem().starts_with("rede: ")) << texto.error().mensagem();
  EXPECT_EQ(texto.error().mensagem().find("chave-de-teste"), std::string::npos);

  // A token never shows in what a refused create quotes.
  auto d2 = destino();
  ASSERT_TRUE(d2->token_atual());
  loja_.roteirizar(Rota::documentos, 403, "proibido");
  auto falha = d2->enviar(relatos({"x"}));
  EXPECT_EQ(texto_da_falha(falha), "firestore 403");
}

TEST_F(Firebase, RespostaLentaEsgotaOPrazo) {
  // The HTTP client gets a 200 ms timeout, and the held sign-up outlasts it.
  DestinoFirebase d(configuracao(), credencial_, rede::ClienteHttp(rede::EscolhaDeProxy{}, 200ms));
  loja_.segurar(Rota::cadastro);
  auto texto = d.token_atual();
  // Releases the held request after the call has already timed out.
  loja_.soltar();
  ASSERT_FALSE(texto);
  EXPECT_TRUE(texto.error().mensagem().starts_with("rede: ")) << texto.error().mensagem();
}

// null, bool and double map to their own kinds. Integers, up to the largest uint64, become decimal
// strings, and arrays map element by element, so an empty one still has "values". An object
// becomes a stringValue of its compact dump, with keys in insertion order (b before a).
TEST(ValorTipado, SegueATabela) {
  using nlohmann::json;
  using OJ = Json;
  struct Caso {
    OJ valor;
    json esperado;
  };
  const Caso casos[] = {
      {OJ(nullptr), {{"nullValue", nullptr}}},
      {OJ(true), {{"booleanValue", true}}},
      {OJ(-12), {{"integerValue", "-12"}}},
      {OJ(std::uint64_t{18446744073709551615u}), {{"integerValue", "18446744073709551615"}}},
      {OJ(1.5), {{"doubleValue", 1.5}}},
      {OJ("t"), {{"stringValue", "t"}}},
      {OJ::array(), {{"arrayValue", {{"values", json::array()}}}}},
      {OJ::array({1, "a"}),
       {{"arrayValue", {{"values", {{{"integerValue", "1"}}, {{"stringValue", "a"}}}}}}}},
      {OJ{{"b", 1}, {"a", 2}}, {{"stringValue", R"({"b":1,"a":2})"}}},
  };
  for (const auto& c : casos)
    EXPECT_EQ(json::parse(valor_tipado(c.valor).dump()), c.esperado) << c.valor.dump();
}

}  // namespace
}  // namespace cvl::relato
