// The real program in a real window under Xvfb: the built-in page, the bridge, the page's policy and
// guards, the file dialog (scripted in the test build) and the start-up failures.
//
// Each test starts its own X server and program. The test build's page script (CVL_TESTE_SCRIPT) drives the
// page and reports through the console as "CVLT <key> <JSON>" lines, which the test build writes out.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tela.hpp"

namespace cvl::teste {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Helpers every page script gets: `cvlt(key, value)` reports; `chamar(cmd, args)` posts a call of its own
// through the bridge and resolves with the delivered {ok} or {err}, keeping every delivery for that call in
// `entregas`; `servico(name)` does the same for a service command; `pronto()` resolves once the front end
// has rendered its top bar.
constexpr const char* kPreludio = R"js(
const cvlt = (chave, valor) => console.log('CVLT ' + chave + ' ' + JSON.stringify(valor === undefined ? null : valor));
const entregas = [];
const esperando = new Map();
let daPagina;
Object.defineProperty(window, '__cvl_entregar', {
  configurable: true,
  get() {
    return (tipo, dados) => {
      const d = typeof dados === 'string' ? JSON.parse(dados) : dados;
      const nossa = (tipo === 'resposta' && d.id >= 800000) || (tipo === 'canal' && d.canal >= 900000);
      if (!nossa) { if (daPagina) daPagina(tipo, dados); return; }
      entregas.push({ tipo, d });
      if (tipo === 'resposta' && esperando.has(d.id)) { esperando.get(d.id)(d); esperando.delete(d.id); }
    };
  },
  set(v) { daPagina = v; },
});
let proximaChamada = 800000;
const postar = (mensagem) => new Promise((resolve) => {
  esperando.set(mensagem.id, resolve);
  window.webkit.messageHandlers.cvl.postMessage(mensagem);
});
const chamar = (cmd, args) => postar({ id: ++proximaChamada, cmd, args: args || {} });
const servico = (nome) => postar({ id: ++proximaChamada, servico: nome, args: {} });
const quadros = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const pronto = () => new Promise((resolve) => {
  const olhar = () => document.body && document.body.innerText.includes('Corvalen');
  if (olhar()) { quadros().then(resolve); return; }
  const o = new MutationObserver(() => { if (olhar()) { o.disconnect(); quadros().then(resolve); } });
  o.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
});
if (location.protocol !== 'corvalen:') cvlt('pagina_de_fora', location.href);
)js";

Json ler_json(const std::optional<std::string>& texto) {
  if (!texto) return Json("(nenhum relato)");
  return Json::parse(*texto, nullptr, false);
}

void escrever(const fs::path& arquivo, const std::string& texto) {
  fs::create_directories(arquivo.parent_path());
  std::ofstream(arquivo, std::ios::binary) << texto;
}

void criar_banco(const fs::path& arquivo, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(arquivo.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Mean brightness (0 to 255) of the rectangle [x0, x1) x [y0, y1) of the image, every 4th pixel each way.
double brilho(const Imagem& imagem, int x0, int y0, int x1, int y1) {
  double soma = 0;
  int n = 0;
  for (int y = y0; y < std::min(y1, imagem.altura); y += 4) {
    for (int x = x0; x < std::min(x1, imagem.largura); x += 4) {
      std::uint32_t p = imagem.em(x, y);
      soma += 0.299 * ((p >> 16) & 0xff) + 0.587 * ((p >> 8) & 0xff) + 0.114 * (p & 0xff);
      ++n;
    }
  }
  return n == 0 ? 0 : soma / n;
}

// Light pixels in the strip where the top bar's brand and source switch stand: its text, in the dark theme.
int claros_no_topo(const Imagem& imagem) {
  int n = 0;
  for (int y = 12; y < std::min(60, imagem.altura); ++y) {
    for (int x = 0; x < std::min(400, imagem.largura); ++x) {
      std::uint32_t p = imagem.em(x, y);
      if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) > 3 * 160) ++n;
    }
  }
  return n;
}

class Janela : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    pasta_ = fs::path(::testing::TempDir()) /
             (std::string("cvl-janela-") + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(pasta_);
    fs::create_directories(pasta_ / "home");
    // One device with one debuggable app that holds one database.
    escrever(pasta_ / "adb/devices",
             "emulator-5554 device product:sdk model:Pixel_7 device:emu64 transport_id:1\n");
    escrever(pasta_ / "adb/emulator-5554/packages", "com.exemplo.notas debuggable\n");
    fs::create_directories(pasta_ / "adb/emulator-5554/data/data/com.exemplo.notas/databases");
    criar_banco(pasta_ / "adb/emulator-5554/data/data/com.exemplo.notas/databases/notas.db",
                "CREATE TABLE nota (id INTEGER PRIMARY KEY, texto TEXT); INSERT INTO nota VALUES (1, 'oi');");
    fs::create_directories(pasta_ / "adb/emulator-5554/data/local/tmp");
  }

  void TearDown() override {
    if (HasFailure()) return;
    // An adb that the window started may still be ending, taking its own marker files away meanwhile.
    std::error_code erro;
    for (int vez = 0; vez < 50; ++vez) {
      fs::remove_all(pasta_, erro);
      if (!erro) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << "cannot remove " << pasta_ << ": " << erro.message();
  }

  fs::path dados() const { return pasta_ / "dados"; }
  fs::path pasta_do_aplicativo() const { return dados() / "com.brantwick.corvalen"; }

  std::map<std::string, std::optional<std::string>> ambiente(const std::string& display) const {
    return {
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_DATA_HOME", dados().string()},
        {"XDG_CACHE_HOME", (pasta_ / "cache").string()},
        {"XDG_CONFIG_HOME", (pasta_ / "config").string()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"HOME", (pasta_ / "home").string()},
        {"TMPDIR", std::nullopt},
        {"CVL_ADB", std::string(CVL_SOURCE_DIR) + "/tests/fixtures/fake-adb"},
        {"FAKE_ADB_ROOT", (pasta_ / "adb").string()},
        {"NO_AT_BRIDGE", "1"},
        {"LANGUAGE", std::nullopt},
        {"LC_ALL", std::nullopt},
        {"LC_MESSAGES", std::nullopt},
        {"LANG", "pt_BR.UTF-8"},
        {"CVL_TESTE_SCRIPT", std::nullopt},
        {"CVL_TESTE_DIALOGO", std::nullopt},
    };
  }

  // The test program on the test's X server, with `script` (after the prelude) put into its page.
  std::unique_ptr<Programa> abrir(const std::string& script,
                                  const std::map<std::string, std::optional<std::string>>& extra = {}) {
    if (!x_) x_ = std::make_unique<ServidorX>();
    fs::path arquivo = pasta_ / ("script-" + std::to_string(++scripts_) + ".js");
    escrever(arquivo, std::string(kPreludio) + script);
    auto env = ambiente(x_->display());
    env["CVL_TESTE_SCRIPT"] = arquivo.string();
    for (auto& [nome, valor] : extra)
      env[nome] = valor;
    return std::make_unique<Programa>(CVL_PROGRAMA_DE_TESTE, env);
  }

  // The program's one window, once it is mapped.
  Window janela_principal(TelaX& tela) {
    auto janelas = tela.janelas_visiveis();
    EXPECT_EQ(janelas.size(), 1u);
    return janelas.empty() ? None : janelas.front();
  }

  fs::path pasta_;
  std::unique_ptr<ServidorX> x_;
  int scripts_ = 0;
};

TEST_F(Janela, MostraAPaginaEmbutidaNumaJanelaDe1280Por800) {
  auto programa = abrir(R"js(
    pronto().then(() => cvlt('pronto', { titulo: document.title, origem: location.href, idiomas: navigator.languages }));
  )js");
  Json pronto = ler_json(programa->esperar_relato("pronto"));
  ASSERT_TRUE(pronto.is_object()) << programa->tudo();
  EXPECT_EQ(pronto["origem"], "corvalen://localhost/index.html");
  EXPECT_EQ(pronto["idiomas"][0], "pt-BR");

  TelaX tela(x_->display());
  Window janela = janela_principal(tela);
  ASSERT_NE(janela, None);
  EXPECT_EQ(tela.nome(janela), "Corvalen");
  // The desktop groups the window under the menu entry whose StartupWMClass is its class.
  std::ifstream entrada(std::string(CVL_SOURCE_DIR) + "/apps/desktop/pacote/com.brantwick.corvalen.desktop");
  std::string linha;
  std::string classe_da_entrada;
  while (std::getline(entrada, linha)) {
    if (linha.starts_with("StartupWMClass=")) classe_da_entrada = linha.substr(linha.find('=') + 1);
  }
  EXPECT_EQ(classe_da_entrada, "com.brantwick.corvalen");
  EXPECT_EQ(tela.classe(janela), classe_da_entrada + "/" + classe_da_entrada);
  XWindowAttributes a = tela.atributos(janela);
  EXPECT_EQ(a.width, 1280);
  EXPECT_EQ(a.height, 800);
  XSizeHints dicas = tela.dicas_de_tamanho(janela);
  EXPECT_TRUE(dicas.flags & PMinSize);
  EXPECT_EQ(dicas.min_width, 1024);
  EXPECT_EQ(dicas.min_height, 640);
  EXPECT_FALSE(dicas.flags & PMaxSize);

  // The rendered page, not a blank window: the top bar's strip holds dark text on its light background. The
  // page paints a little after it reports ready, so look again until it shows (or the guard runs out).
  auto escuros = [](const Imagem& imagem) {
    int n = 0;
    for (int y = 12; y < 60; ++y) {
      for (int x = 0; x < 400; ++x) {
        std::uint32_t p = imagem.em(x, y);
        if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) < 3 * 128) ++n;
      }
    }
    return n;
  };
  Imagem imagem = tela.capturar(janela);
  for (int vez = 0; vez < 600 && imagem.largura == 1280 && escuros(imagem) < 100; ++vez) {
    usleep(100'000);
    imagem = tela.capturar(janela);
  }
  ASSERT_EQ(imagem.largura, 1280);
  imagem.salvar_ppm(fs::path(::testing::TempDir()) / "cvl-janela-principal.ppm");
  EXPECT_GE(escuros(imagem), 100) << "a faixa de cima parece vazia";

  // The setup step ran: the report folder exists.
  EXPECT_TRUE(fs::is_directory(pasta_do_aplicativo() / "relatos"));

  // Closing the window ends the program with 0.
  tela.pedir_fechamento(janela);
  EXPECT_EQ(programa->esperar_fim(), 0) << programa->tudo();
}

TEST_F(Janela, UmaChamadaVaiEVoltaPelaPonteNaOrdemCerta) {
  fs::path local = pasta_ / "local.db";
  criar_banco(local, "CREATE TABLE cliente (id INTEGER PRIMARY KEY, nome TEXT);");
  auto programa = abrir(R"js(
    pronto().then(async () => {
      cvlt('abrir_arquivo', await chamar('abrir_arquivo', { caminho: )js" +
                        Json(local.string()).dump() + R"js( }));
      const antes = entregas.length;
      const varredura = await chamar('varrer_aparelho', { deviceId: 'emulator-5554', progresso: { __cvl_canal: 900001 } });
      cvlt('varredura', { resposta: varredura, ordem: entregas.slice(antes).map((e) => e.tipo === 'canal' ? 'canal:' + e.d.indice : 'resposta') });
      cvlt('desconhecido', await chamar('nao_existe', {}));
      cvlt('versao', await servico('app.versao'));
      cvlt('tamanho', await servico('janela.tamanho_interno'));
      for (const nome of ['dialogo.mensagem', 'janela.definir_titulo', 'abridor.abrir', 'atualizador.procurar', 'inventado']) {
        cvlt('recusa', { nome, resposta: await servico(nome) });
      }
      cvlt('fim');
    });
  )js");
  Json abrir = ler_json(programa->esperar_relato("abrir_arquivo"));
  ASSERT_TRUE(abrir.contains("ok")) << abrir.dump() << programa->tudo();
  EXPECT_EQ(abrir["ok"][0]["name"], "cliente");

  Json varredura = ler_json(programa->esperar_relato("varredura"));
  ASSERT_TRUE(varredura["resposta"].contains("ok")) << varredura.dump();
  EXPECT_EQ(varredura["resposta"]["ok"][0]["packageId"], "com.exemplo.notas");
  // Every progress message reaches the page, numbered in order, before the call's answer.
  EXPECT_EQ(varredura["ordem"], Json::parse(R"(["canal:0","canal:1","resposta"])")) << varredura.dump();

  EXPECT_EQ(ler_json(programa->esperar_relato("desconhecido")),
            Json::parse(R"({"id":800003,"err":"Command nao_existe not found"})"));
  EXPECT_EQ(ler_json(programa->esperar_relato("versao"))["ok"], "0.1.3");
  EXPECT_EQ(ler_json(programa->esperar_relato("tamanho"))["ok"],
            Json::parse(R"({"largura":1280,"altura":800})"));
  ASSERT_TRUE(programa->esperar_relato("fim")) << programa->tudo();
  int recusas = 0;
  for (const std::string& linha : programa->linhas()) {
    std::size_t i = linha.find("CONSOLE LOG CVLT recusa ");
    if (i == std::string::npos) continue;
    Json r = Json::parse(linha.substr(i + 24));
    EXPECT_TRUE(r["resposta"].contains("err")) << r.dump();
    EXPECT_EQ(r["resposta"]["err"],
              "service command " + r["nome"].get<std::string>() + " is not allowed for window main");
    ++recusas;
  }
  EXPECT_EQ(recusas, 5);
}

TEST_F(Janela, APoliticaDaPaginaRecusaScriptEmbutidoEEval) {
  auto programa = abrir(R"js(
    const violacoes = [];
    document.addEventListener('securitypolicyviolation', (e) => violacoes.push(e.violatedDirective));
    pronto().then(async () => {
      let avaliou = 'sim';
      try { eval('1 + 1'); } catch (e) { avaliou = e.name; }
      let funcao = 'sim';
      try { new Function('return 1')(); } catch (e) { funcao = e.name; }
      const s = document.createElement('script');
      s.textContent = 'window.__embutido = 1;';
      document.head.appendChild(s);
      await quadros();
      cvlt('politica', { avaliou, funcao, embutido: window.__embutido === 1, violacoes });
    });
  )js");
  Json r = ler_json(programa->esperar_relato("politica"));
  ASSERT_TRUE(r.is_object()) << programa->tudo();
  EXPECT_EQ(r["avaliou"], "EvalError");
  EXPECT_EQ(r["funcao"], "EvalError");
  EXPECT_EQ(r["embutido"], false);
  ASSERT_FALSE(r["violacoes"].empty()) << r.dump();
  for (const auto& v : r["violacoes"])
    EXPECT_TRUE(v.get<std::string>().starts_with("script-src")) << v;
}

TEST_F(Janela, NadaAlemDaPropriaPaginaCarregaNemAbreJanela) {
  auto programa = abrir(R"js(
    pronto().then(async () => {
      const aberta = window.open('http://127.0.0.1:65000/nova');
      for (const [href, target] of [['http://127.0.0.1:65000/link', ''], ['http://127.0.0.1:65000/nova-aba', '_blank']]) {
        const link = document.createElement('a');
        link.href = href;
        link.target = target;
        link.textContent = 'fora';
        document.body.appendChild(link);
        link.click();
      }
      const quadro = document.createElement('iframe');
      quadro.src = 'http://127.0.0.1:65000/quadro';
      document.body.appendChild(quadro);
      cvlt('tentou', { aberta: aberta === null });
      location.href = 'http://127.0.0.1:65000/fora';
    });
  )js");
  ASSERT_TRUE(programa->esperar_relato("tentou")) << programa->tudo();
  auto recusada = [&](const std::string& trecho) {
    return programa->esperar_linha([&](const std::string& l) {
      return l.find("recusad") != std::string::npos && l.find(trecho) != std::string::npos;
    });
  };
  EXPECT_TRUE(recusada("http://127.0.0.1:65000/fora")) << programa->tudo();
  EXPECT_TRUE(recusada("http://127.0.0.1:65000/link")) << programa->tudo();
  EXPECT_EQ(ler_json(programa->esperar_relato("tentou"))["aberta"], true);
  // The page is still ours and alone: no page of elsewhere ever started.
  TelaX tela(x_->display());
  EXPECT_EQ(tela.janelas_visiveis().size(), 1u);
  for (const std::string& linha : programa->linhas()) {
    EXPECT_EQ(linha.find("CVLT pagina_de_fora"), std::string::npos) << linha;
  }
}

TEST_F(Janela, AlertEConfirmNaoMostramNada) {
  auto programa = abrir(R"js(
    pronto().then(() => {
      const a = alert('aviso');
      const c = confirm('pergunta?');
      cvlt('dialogos', { alert: a === undefined, confirm: c });
    });
  )js");
  Json r = ler_json(programa->esperar_relato("dialogos"));
  EXPECT_EQ(r, Json::parse(R"({"alert":true,"confirm":false})")) << programa->tudo();
  TelaX tela(x_->display());
  EXPECT_EQ(tela.janelas_visiveis().size(), 1u);
}

TEST_F(Janela, OArmazenamentoDaPaginaSobreviveAUmReinicio) {
  {
    auto programa = abrir(R"js(
      pronto().then(() => { localStorage.setItem('cvl.theme', 'dark'); cvlt('gravado', localStorage.getItem('cvl.theme')); });
    )js");
    ASSERT_EQ(ler_json(programa->esperar_relato("gravado")), "dark") << programa->tudo();
    TelaX tela(x_->display());
    tela.pedir_fechamento(janela_principal(tela));
    ASSERT_EQ(programa->esperar_fim(), 0) << programa->tudo();
  }
  auto programa = abrir(R"js(
    pronto().then(() => cvlt('lido', localStorage.getItem('cvl.theme')));
  )js");
  EXPECT_EQ(ler_json(programa->esperar_relato("lido")), "dark") << programa->tudo();
  EXPECT_TRUE(fs::is_directory(pasta_do_aplicativo() / "webkit"));
}

// The dark theme chosen in one run: at the next start no frame of the window is light, from its first frame
// to the drawn page, nor while the window grows past what the page has drawn, nor while it shrinks. A light
// frame is one whose brightness is above 100 of 255 (the dark page is about 30, the light one about 240).
TEST_F(Janela, ComOTemaEscuroEscolhidoNenhumQuadroEClaro) {
  {
    auto programa = abrir(R"js(
      pronto().then(async () => {
        document.querySelector('button[aria-label="Mudar para o modo escuro"]').click();
        while (getComputedStyle(document.body).backgroundColor !== 'rgb(25, 24, 23)') await quadros();
        cvlt('escuro', localStorage.getItem('cvl.theme'));
      });
    )js");
    ASSERT_EQ(ler_json(programa->esperar_relato("escuro")), "dark") << programa->tudo();
    // The window has taken the page's new background (and kept it for the next start) before it closes.
    auto guardado = [&] {
      std::ifstream entrada(pasta_do_aplicativo() / "fundo-da-janela");
      std::string linha;
      return std::getline(entrada, linha) && linha == "#191817";
    };
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!guardado() && std::chrono::steady_clock::now() < limite)
      usleep(50'000);
    ASSERT_TRUE(guardado()) << programa->tudo();
    TelaX tela(x_->display());
    tela.pedir_fechamento(janela_principal(tela));
    ASSERT_EQ(programa->esperar_fim(), 0) << programa->tudo();
  }

  auto programa = abrir("");
  TelaX tela(x_->display());
  std::vector<std::string> claros;
  int quadros = 0;
  // Looks at one frame: the whole window and, after a resize, the part beyond the old size.
  auto olhar = [&](const Imagem& imagem, const std::string& quando, int antes_x, int antes_y) {
    ++quadros;
    double todo = brilho(imagem, 0, 0, imagem.largura, imagem.altura);
    double novo = std::max(brilho(imagem, antes_x, 0, imagem.largura, imagem.altura),
                           brilho(imagem, 0, antes_y, imagem.largura, imagem.altura));
    if (todo > 100 || novo > 100) {
      std::string nome = "cvl-janela-clara-" + std::to_string(claros.size()) + ".ppm";
      if (claros.size() < 5) imagem.salvar_ppm(fs::path(::testing::TempDir()) / nome);
      claros.push_back(quando + ": quadro " + std::to_string(quadros) + ", brilho " + std::to_string(todo) +
                       ", parte nova " + std::to_string(novo) + (claros.size() < 5 ? " (" + nome + ")" : ""));
    }
  };
  using Relogio = std::chrono::steady_clock;
  // From the first frame of the window until the page's top bar shows.
  Window janela = None;
  bool desenhada = false;
  for (auto limite = Relogio::now() + std::chrono::seconds(90); !desenhada && Relogio::now() < limite;) {
    if (janela == None) {
      for (Window visivel : tela.janelas_visiveis()) {
        if (tela.nome(visivel) == "Corvalen") janela = visivel;
      }
      if (janela == None) {
        usleep(2'000);
        continue;
      }
    }
    Imagem imagem = tela.capturar(janela);
    if (imagem.largura == 0) continue;
    olhar(imagem, "inicio", imagem.largura, imagem.altura);
    desenhada = claros_no_topo(imagem) >= 100;
  }
  ASSERT_TRUE(desenhada) << programa->tudo();

  // Grown, then shrunk: every frame until the page has drawn the new size, and a few after.
  for (auto [largura, altura] : {std::pair{1600, 1000}, std::pair{1100, 700}}) {
    XWindowAttributes antes = tela.atributos(janela);
    tela.redimensionar(janela, largura, altura);
    std::string quando = std::to_string(largura) + "x" + std::to_string(altura);
    int depois = 0;
    for (auto limite = Relogio::now() + std::chrono::seconds(90); depois < 20 && Relogio::now() < limite;) {
      Imagem imagem = tela.capturar(janela);
      if (imagem.largura == 0) continue;
      olhar(imagem, quando, antes.width, antes.height);
      // Drawn: the new size, and the page (not the bare window) in the part beyond the old one.
      bool nova = imagem.largura == largura && imagem.altura == altura;
      if (nova && (largura <= antes.width || brilho(imagem, antes.width, 0, largura, altura) > 10)) ++depois;
    }
    EXPECT_EQ(depois, 20) << quando;
  }
  EXPECT_TRUE(claros.empty()) << ::testing::PrintToString(claros);

  tela.pedir_fechamento(janela);
  EXPECT_EQ(programa->esperar_fim(), 0) << programa->tudo();
}

TEST_F(Janela, OEscolhedorDeArquivoAnsweraOQueODialogoDeu) {
  fs::path roteiro = pasta_ / "roteiro";
  escrever(roteiro,
           "cancelar\n"
           "/tmp/bancos/a b.db\n"
           "file:///tmp/bancos/a%20b%C3%A7.db\n"
           "http://exemplo/x.db\n");
  auto programa = abrir(R"js(
    pronto().then(async () => {
      const respostas = [];
      for (let i = 0; i < 4; i++) respostas.push(await chamar('escolher_arquivo', {}));
      cvlt('escolhas', respostas);
    });
  )js",
                        {{"CVL_TESTE_DIALOGO", roteiro.string()}});
  Json r = ler_json(programa->esperar_relato("escolhas"));
  ASSERT_TRUE(r.is_array()) << programa->tudo();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]["ok"], nullptr);
  EXPECT_EQ(r[1]["ok"], "/tmp/bancos/a b.db");
  EXPECT_EQ(r[2]["ok"], "/tmp/bancos/a b\xc3\xa7.db");
  EXPECT_EQ(r[3]["err"]["code"], "invalid_argument") << r[3].dump();
  EXPECT_NE(r[3]["err"]["details"]["message"].get<std::string>().find("http://exemplo/x.db"),
            std::string::npos);

  // Each request built the dialog with the two filters, in order.
  std::ifstream pedidos(roteiro.string() + ".pedidos");
  std::string linha;
  int n = 0;
  while (std::getline(pedidos, linha)) {
    Json filtros = Json::parse(linha);
    ASSERT_EQ(filtros.size(), 2u) << linha;
    EXPECT_EQ(filtros[0]["nome"], "SQLite");
    for (const char* padrao :
         {"'*.[dD][bB]'", "'*.[dD][bB]3'", "'*.[sS][qQ][lL][iI][tT][eE]'", "'*.[sS][qQ][lL][iI][tT][eE]3'"}) {
      EXPECT_NE(filtros[0]["forma"].get<std::string>().find(padrao), std::string::npos)
          << padrao << " " << linha;
    }
    EXPECT_EQ(filtros[1]["nome"], "*");
    EXPECT_NE(filtros[1]["forma"].get<std::string>().find("'*'"), std::string::npos) << linha;
    ++n;
  }
  EXPECT_EQ(n, 4);
}

// Start-up failures of the program as users get it (no test hooks).
struct FalhaDeInicio {
  const char* nome;
  bool com_display;
  bool sem_loopback;
  bool arquivo_no_lugar_dos_relatos;
  const char* trecho;
};

class InicioQueFalha : public Janela, public ::testing::WithParamInterface<FalhaDeInicio> {};

TEST_P(InicioQueFalha, TerminaCom101EDizPorque) {
  const FalhaDeInicio& caso = GetParam();
  if (caso.arquivo_no_lugar_dos_relatos) escrever(pasta_do_aplicativo() / "relatos", "um arquivo");
  if (caso.com_display) x_ = std::make_unique<ServidorX>();
  auto env = ambiente(caso.com_display ? x_->display() : "");
  if (!caso.com_display) env["DISPLAY"] = std::nullopt;
  std::vector<std::string> prefixo;
  if (caso.sem_loopback) {
    // A network namespace of its own whose loopback has no 127.0.0.1.
    prefixo = {"unshare", "-n", "sh", "-c",
               "ip link set lo up && ip addr del 127.0.0.1/8 dev lo && exec \"$0\""};
  }
  Programa programa(CVL_PROGRAMA, env, prefixo);
  EXPECT_EQ(programa.esperar_fim(), 101) << programa.tudo();
  EXPECT_NE(programa.tudo().find(caso.trecho), std::string::npos) << programa.tudo();
  if (!caso.com_display) {
    // Setup never ran.
    EXPECT_FALSE(fs::exists(pasta_do_aplicativo() / "relatos"));
  }
  if (caso.sem_loopback) {
    // The report queue was up before the server failed: the fatal panic is queued as a report.
    std::ifstream pendentes(pasta_do_aplicativo() / "relatos/relatos-pendentes.jsonl");
    std::string linha, tudo;
    while (std::getline(pendentes, linha))
      tudo += linha + "\n";
    EXPECT_NE(tudo.find("Failed to setup app"), std::string::npos) << tudo;
    EXPECT_NE(tudo.find("\"fatal\":true"), std::string::npos) << tudo;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, InicioQueFalha,
    ::testing::Values(FalhaDeInicio{"sem_display", false, false, false, "cannot open the display"},
                      FalhaDeInicio{"arquivo_no_lugar_dos_relatos", true, false, true,
                                    "Failed to setup app: error encountered during setup hook: "},
                      FalhaDeInicio{
                          "sem_loopback", true, true, false,
                          "Failed to setup app: error encountered during setup hook: o servidor MCP nao "
                          "iniciou: Cannot assign requested address"}),
    [](const auto& info) { return std::string(info.param.nome); });

}  // namespace
}  // namespace cvl::teste
