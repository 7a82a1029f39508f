// The window: GTK and WebKitGTK set up, the page served and its messages taken in.
#include "cvl/shell/janela.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "cvl/core/json.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/shell/ajustes_da_pintura.hpp"
#include "cvl/shell/fila_de_entregas.hpp"
#include "cvl/shell/pintura.hpp"
#include "cvl/shell/servicos.hpp"

namespace cvl::shell {
namespace {

// The isolated script world that holds the message handler. The page's own world has no handler: a small
// script of ours, put into the top frame only, hands the page's calls to this world through a DOM event of
// the top document, so no other frame (nor a page of another origin) can reach the handler.
constexpr const char* kMundo = "cvl-ponte";

constexpr const char* kScriptDaPagina = R"js((() => {
  if (location.protocol !== 'corvalen:' || location.host !== 'localhost') return;
  const cvl = Object.freeze({
    postMessage(mensagem) {
      document.dispatchEvent(new CustomEvent('__cvl_chamada', { detail: JSON.stringify(mensagem) }));
    },
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ cvl }) }),
    writable: false,
    configurable: false,
  });
})();)js";

constexpr const char* kScriptDoMundo = R"js((() => {
  if (location.protocol !== 'corvalen:' || location.host !== 'localhost') return;
  const manipulador = window.webkit.messageHandlers.cvl;
  document.addEventListener('__cvl_chamada', (evento) => {
    if (typeof evento.detail === 'string') manipulador.postMessage(evento.detail);
  });
})();)js";

// The page's background as it paints it, reported to the window whenever it changes (a theme switch, the
// stylesheet's arrival), so that the window itself, and the next start's window before the page has painted,
// show the same colour. Only opaque colours count; a transparent body gives way to the root element.
constexpr const char* kHandlerDoFundo = "cvl_fundo";
constexpr const char* kScriptDoFundo = R"js((() => {
  if (location.protocol !== 'corvalen:' || location.host !== 'localhost') return;
  const avisar = window.webkit.messageHandlers.cvl_fundo;
  let dito = '';
  const olhar = () => {
    for (const elemento of [document.body, document.documentElement]) {
      if (!elemento) continue;
      const cor = getComputedStyle(elemento).backgroundColor;
      if (!cor.startsWith('rgb(')) continue;
      if (cor !== dito) {
        dito = cor;
        avisar.postMessage(cor);
      }
      return;
    }
  };
  const depois = () => requestAnimationFrame(olhar);
  const observador = new MutationObserver(depois);
  observador.observe(document.documentElement, { attributes: true });
  document.addEventListener('DOMContentLoaded', () => {
    observador.observe(document.body, { attributes: true });
    depois();
  });
  window.addEventListener('load', depois);
})();)js";

// The file in the data folder that keeps the page's last background between runs: "#rrggbb".
constexpr const char* kArquivoDoFundo = "fundo-da-janela";

constexpr const char* kEntregar =
    "if (typeof window.__cvl_entregar === 'function') window.__cvl_entregar(tipo, dados);";

void aviso(std::string_view texto) {
  std::string linha = "corvalen: " + std::string(texto) + "\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, linha.data(), linha.size());
}

// Runs a callback body so that nothing escapes into GTK: a panic has already gone through the hook, and
// anything else is handed to it.
template <typename F>
void protegido(F&& corpo) {
  rodar_protegido(std::forward<F>(corpo));
}

bool comeca_com(std::string_view texto, std::string_view prefixo) {
  return texto.substr(0, prefixo.size()) == prefixo;
}

// The origin of an absolute URI: "scheme://host[:port]".
std::string_view origem_de(std::string_view uri) {
  std::size_t esquema = uri.find("://");
  if (esquema == std::string_view::npos) return {};
  std::size_t fim = uri.find_first_of("/?#", esquema + 3);
  return uri.substr(0, fim);
}

// "#rrggbb" of an opaque colour.
std::string texto_da_cor(const GdkRGBA& cor) {
  auto canal = [](double v) { return static_cast<unsigned>(std::lround(v * 255.0)) & 0xffu; };
  char texto[8];
  std::snprintf(texto, sizeof texto, "#%02x%02x%02x", canal(cor.red), canal(cor.green), canal(cor.blue));
  return texto;
}

// The background kept by an earlier run, when the file holds exactly one "#rrggbb".
std::optional<GdkRGBA> fundo_guardado(const std::filesystem::path& pasta) {
  std::ifstream entrada(pasta / kArquivoDoFundo);
  std::string texto;
  if (!std::getline(entrada, texto) || texto.size() != 7 || texto[0] != '#') return std::nullopt;
  for (char c : std::string_view(texto).substr(1)) {
    if (!g_ascii_isxdigit(c)) return std::nullopt;
  }
  GdkRGBA cor;
  if (!gdk_rgba_parse(&cor, texto.c_str())) return std::nullopt;
  return cor;
}

}  // namespace

[[noreturn]] void panico_fatal(const std::string& texto) {
  rodar_protegido([&] { panico(texto); });
  std::fflush(nullptr);
  _exit(101);
}

// The window and its page.

struct Aplicacao::Nucleo {
  Aplicacao* app = nullptr;
  GtkWidget* janela = nullptr;
  WebKitWebView* vista = nullptr;
  std::string origem_de_desenvolvimento;
  // The page load that receives answers now; replaced when a new document is committed, which drops
  // whatever the commands of the previous one still send.
  std::shared_ptr<PaginaDaFila> pagina;
  // The window's own background, kept equal to the page's (none until one is known).
  GtkCssProvider* fundo_da_janela = nullptr;
  std::string fundo;  // "#rrggbb" as last applied

  bool e_nossa(std::string_view uri) const {
    std::string_view origem = origem_de(uri);
    if (origem == kOrigem) return true;
    return !origem_de_desenvolvimento.empty() && origem == origem_de_desenvolvimento;
  }

  void nova_pagina();
  void drenar(PaginaDaFila* qual);
  void receber(std::string_view texto);
  void servir(const std::string& servico, const Json& id);
  void pintar_fundo(const GdkRGBA& cor);
  void guardar_fundo();
};

namespace {

struct Drenagem {
  Aplicacao::Nucleo* nucleo;
  std::weak_ptr<PaginaDaFila> pagina;
};

}  // namespace

void Aplicacao::Nucleo::nova_pagina() {
  auto acordar = std::make_shared<std::weak_ptr<PaginaDaFila>>();
  Nucleo* self = this;
  auto nova = std::make_shared<PaginaDaFila>([self, acordar] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer dados) -> gboolean {
          auto* d = static_cast<Drenagem*>(dados);
          protegido([&] {
            if (auto pagina = d->pagina.lock()) d->nucleo->drenar(pagina.get());
          });
          return G_SOURCE_REMOVE;
        },
        new Drenagem{self, *acordar}, [](gpointer dados) { delete static_cast<Drenagem*>(dados); });
  });
  *acordar = nova;
  pagina = std::move(nova);
}

void Aplicacao::Nucleo::drenar(PaginaDaFila* qual) {
  auto entregas = qual->fila().tirar_todas();
  if (qual != pagina.get()) return;  // a page that has gone receives nothing
  for (Entrega& entrega : entregas) {
    GVariantDict argumentos;
    g_variant_dict_init(&argumentos, nullptr);
    g_variant_dict_insert(&argumentos, "tipo", "s", entrega.tipo.c_str());
    g_variant_dict_insert(&argumentos, "dados", "s", entrega.dados.c_str());
    webkit_web_view_call_async_javascript_function(vista, kEntregar, -1, g_variant_dict_end(&argumentos),
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void Aplicacao::Nucleo::receber(std::string_view texto) {
  auto lida = ler_json<Json>(texto);
  Json mensagem = lida ? std::move(*lida) : Json();
  auto id = mensagem.is_object() ? mensagem.find("id") : mensagem.end();
  if (!mensagem.is_object() || id == mensagem.end() || !id->is_number_integer()) {
    aviso("mensagem da pagina sem id, ignorada");
    return;
  }
  Json argumentos = Json::object();
  if (auto args = mensagem.find("args"); args != mensagem.end() && !args->is_null()) argumentos = *args;
  if (auto servico = mensagem.find("servico"); servico != mensagem.end() && servico->is_string()) {
    servir(servico->get<std::string>(), *id);
    return;
  }
  auto cmd = mensagem.find("cmd");
  if (cmd == mensagem.end() || !cmd->is_string() || !argumentos.is_object()) {
    aviso("mensagem da pagina sem cmd ou args, ignorada");
    return;
  }
  invocar(app->despachar_,
          Invocacao(cmd->get<std::string>(), std::move(argumentos), app->estados_, pagina, *id));
}

void Aplicacao::Nucleo::servir(const std::string& servico, const Json& id) {
  Responder responder(pagina, id);
  const auto& janela_cfg = app->config_.janela;
  if (!app->config_.permissoes || !app->config_.permissoes->permite(servico, janela_cfg.rotulo, true)) {
    responder.rejeitar_com_texto(texto_de_recusa(servico, janela_cfg.rotulo));
    return;
  }
  GtkWindow* w = GTK_WINDOW(janela);
  const IdentidadeDoAplicativo& id_app = app->config_.identidade;
  std::optional<Json> valor;
  if (servico == "app.nome") valor = id_app.nome;
  if (servico == "app.versao") valor = id_app.versao;
  if (servico == "app.identificador") valor = id_app.identificador;
  if (servico == "janela.titulo") valor = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  if (servico == "janela.tamanho_interno") {
    valor = Json{{"largura", gtk_widget_get_allocated_width(GTK_WIDGET(vista))},
                 {"altura", gtk_widget_get_allocated_height(GTK_WIDGET(vista))}};
  }
  if (servico == "janela.maximizada") valor = static_cast<bool>(gtk_window_is_maximized(w));
  if (servico == "janela.em_foco") valor = static_cast<bool>(gtk_window_is_active(w));
  if (servico == "janela.visivel") valor = static_cast<bool>(gtk_widget_get_visible(janela));
  if (servico == "janela.fator_de_escala") valor = gtk_widget_get_scale_factor(janela);
  if (!valor) {
    responder.rejeitar_com_texto("service command " + servico + " is not available");
    return;
  }
  responder.resolver(valor->dump());
}

// The web view shows the colour wherever the page has not painted yet (before its first frame, and in the
// part a grown window uncovers before the page has drawn it); the GTK window shows it beneath.
void Aplicacao::Nucleo::pintar_fundo(const GdkRGBA& cor) {
  std::string texto = texto_da_cor(cor);
  if (texto == fundo) return;
  fundo = texto;
  webkit_web_view_set_background_color(vista, &cor);
  std::string css = "window { background-color: " + texto + "; }";
  gtk_css_provider_load_from_data(fundo_da_janela, css.c_str(), -1, nullptr);
}

void Aplicacao::Nucleo::guardar_fundo() {
  const auto& pasta = app->config_.pasta_de_dados_do_site;
  if (!pasta) return;
  GError* erro = nullptr;
  // Written aside and renamed over the old file, so a kill leaves one whole colour or the other.
  if (!g_file_set_contents((*pasta / kArquivoDoFundo).c_str(), (fundo + "\n").c_str(), -1, &erro)) {
    aviso(std::string("o fundo da janela nao foi guardado: ") + erro->message);
    g_error_free(erro);
  }
}

namespace {

void ao_pedir_arquivo(WebKitURISchemeRequest* pedido, gpointer dados) {
  auto* nucleo = static_cast<Aplicacao::Nucleo*>(dados);
  bool respondido = false;
  protegido([&] {
    std::string_view uri = webkit_uri_scheme_request_get_uri(pedido);
    std::string prefixo = std::string(kOrigem) + "/";
    if (!comeca_com(uri, prefixo)) return;
    std::string_view resto = uri.substr(prefixo.size() - 1);
    std::string chave(resto.substr(0, resto.find_first_of("?#")));
    const ProvedorDeAssets& assets = *nucleo->app->configuracao().assets;
    auto bytes = assets.buscar(chave);
    if (!bytes) return;
    CabecalhosDoAsset cabecalhos = cabecalhos_do_asset(assets, nucleo->app->configuracao().politica, chave);
    auto* guardado = new std::vector<std::uint8_t>(std::move(*bytes));
    GBytes* corpo = g_bytes_new_with_free_func(
        guardado->data(), guardado->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, guardado);
    GInputStream* fluxo = g_memory_input_stream_new_from_bytes(corpo);
    WebKitURISchemeResponse* resposta =
        webkit_uri_scheme_response_new(fluxo, static_cast<gint64>(g_bytes_get_size(corpo)));
    webkit_uri_scheme_response_set_status(resposta, 200, "OK");
    webkit_uri_scheme_response_set_content_type(resposta, cabecalhos.tipo.c_str());
    SoupMessageHeaders* http = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(http, "Content-Type", cabecalhos.tipo.c_str());
    soup_message_headers_append(http, "Content-Security-Policy", cabecalhos.politica.c_str());
    webkit_uri_scheme_response_set_http_headers(resposta, http);
    webkit_uri_scheme_request_finish_with_response(pedido, resposta);
    g_object_unref(resposta);
    g_object_unref(fluxo);
    g_bytes_unref(corpo);
    respondido = true;
  });
  if (!respondido) {
    GError* erro = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(pedido, erro);
    g_error_free(erro);
  }
}

void ao_receber_mensagem(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer dados) {
  auto* nucleo = static_cast<Aplicacao::Nucleo*>(dados);
  protegido([&] {
    const char* uri = webkit_web_view_get_uri(nucleo->vista);
    if (uri == nullptr || !nucleo->e_nossa(uri)) {
      aviso("mensagem de uma pagina que nao e a nossa, ignorada");
      return;
    }
    JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
    if (!jsc_value_is_string(valor)) {
      aviso("mensagem da pagina que nao e texto, ignorada");
      return;
    }
    gchar* texto = jsc_value_to_string(valor);
    std::string copia(texto);
    g_free(texto);
    nucleo->receber(copia);
  });
}

void ao_receber_fundo(WebKitUserContentManager*, WebKitJavascriptResult* resultado, gpointer dados) {
  auto* nucleo = static_cast<Aplicacao::Nucleo*>(dados);
  protegido([&] {
    const char* uri = webkit_web_view_get_uri(nucleo->vista);
    if (uri == nullptr || !nucleo->e_nossa(uri)) return;
    JSCValue* valor = webkit_javascript_result_get_js_value(resultado);
    if (!jsc_value_is_string(valor)) return;
    gchar* texto = jsc_value_to_string(valor);
    GdkRGBA cor;
    bool lida = g_str_has_prefix(texto, "rgb(") && gdk_rgba_parse(&cor, texto) && cor.alpha == 1.0;
    g_free(texto);
    if (!lida) return;
    std::string antes = nucleo->fundo;
    nucleo->pintar_fundo(cor);
    if (nucleo->fundo != antes) nucleo->guardar_fundo();
  });
}

gboolean ao_decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                    gpointer dados) {
  auto* nucleo = static_cast<Aplicacao::Nucleo*>(dados);
  bool tratado = false;
  protegido([&] {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* acao =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
      aviso(std::string("nova janela recusada: ") + (uri ? uri : ""));
      webkit_policy_decision_ignore(decisao);
      tratado = true;
      return;
    }
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return;
    WebKitNavigationAction* acao =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    if (uri != nullptr && nucleo->e_nossa(uri)) {
      webkit_policy_decision_use(decisao);
    } else {
      aviso(std::string("navegacao para fora da pagina recusada: ") + (uri ? uri : ""));
      webkit_policy_decision_ignore(decisao);
    }
    tratado = true;
  });
  if (!tratado && tipo != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_ignore(decisao);
    return TRUE;
  }
  return tratado ? TRUE : FALSE;
}

gboolean ao_dialogo_de_script(WebKitWebView*, WebKitScriptDialog* dialogo, gpointer) {
  switch (webkit_script_dialog_get_dialog_type(dialogo)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialogo, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialogo, TRUE);
      break;
    default:
      break;  // an alert just returns; a prompt answers null
  }
  return TRUE;
}

void ao_mudar_carga(WebKitWebView*, WebKitLoadEvent evento, gpointer dados) {
  auto* nucleo = static_cast<Aplicacao::Nucleo*>(dados);
  if (evento == WEBKIT_LOAD_COMMITTED) protegido([&] { nucleo->nova_pagina(); });
}

GtkWidget* ao_criar(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no new windows
}

#ifdef CVL_GANCHOS_DE_TESTE
// Test build only: whether the program was started with "--automation", as WebKitWebDriver starts the browser
// it drives (it also names, in WEBKIT_INSPECTOR_SERVER, the address WebKit listens on for it).
bool pedida_automacao() {
  std::ifstream entrada("/proc/self/cmdline", std::ios::binary);
  std::string argumento;
  std::getline(entrada, argumento, '\0');  // the program itself
  while (std::getline(entrada, argumento, '\0')) {
    if (argumento == "--automation") return true;
  }
  return false;
}

// A WebDriver session drives the one window there is: every browsing context it asks for is that view.
void ao_iniciar_automacao(WebKitWebContext*, WebKitAutomationSession* sessao, gpointer dados) {
  auto* nucleo = static_cast<Aplicacao::Nucleo*>(dados);
  const IdentidadeDoAplicativo& id = nucleo->app->configuracao().identidade;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, id.nome.c_str());
  webkit_automation_session_set_application_info(sessao, info);
  webkit_application_info_unref(info);
  g_signal_connect(sessao, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                     return static_cast<Aplicacao::Nucleo*>(d)->vista;
                   }),
                   nucleo);
}
#endif

void adicionar_script(WebKitUserContentManager* conteudo, const char* fonte, const char* mundo) {
  WebKitUserScript* script =
      mundo == nullptr ? webkit_user_script_new(fonte, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                       : webkit_user_script_new_for_world(fonte, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, mundo,
                                                          nullptr, nullptr);
  webkit_user_content_manager_add_script(conteudo, script);
  webkit_user_script_unref(script);
}

}  // namespace

Aplicacao::Aplicacao(ConfiguracaoDoShell config, std::shared_ptr<EstadoGerenciado> estados,
                     Despachante despachar, std::shared_ptr<DialogoNativo> dialogo)
    : config_(std::move(config)),
      estados_(std::move(estados)),
      despachar_(despachar),
      dialogo_(std::move(dialogo)) {}

Resultado<void> Aplicacao::construir() {
  // The desktop finds the program's menu entry by this name: the window's class on X11 (the entry's
  // StartupWMClass) and its app id on Wayland (the entry's file name). The identifier is both.
  std::string classe =
      config_.identidade.identificador.empty() ? "corvalen" : config_.identidade.identificador;
  g_set_prgname(classe.c_str());
  g_set_application_name(config_.identidade.nome.c_str());
  // Before GTK and WebKit start, so that the web processes inherit it.
  if (auto pintura = escolha_de_pintura("/dev/dri"))
    g_setenv(pintura->nome.c_str(), pintura->valor.c_str(), FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(
        novo_erro(CodigoDeErro::permission_denied, "cannot open the display (DISPLAY or WAYLAND_DISPLAY)"));
  }
  // After GTK's start, which sets the class from the program's name with a capital first letter.
  gdk_set_program_class(classe.c_str());
  return {};
}

[[noreturn]] void Aplicacao::rodar(Preparo preparo) {
  struct Pronto {
    Aplicacao* app;
    Preparo preparo;
  };
  g_idle_add(
      [](gpointer dados) -> gboolean {
        auto* pronto = static_cast<Pronto*>(dados);
        Aplicacao& app = *pronto->app;
        // 1. the window
        auto criada = rodar_protegido([&] {
          auto* n = new Nucleo();
          n->app = &app;
          app.nucleo_ = n;
          const ConfiguracaoDaJanela& cfg = app.config_.janela;
          if (cfg.pagina_de_desenvolvimento)
            n->origem_de_desenvolvimento = origem_de(*cfg.pagina_de_desenvolvimento);

          WebKitWebsiteDataManager* dados_do_site =
              app.config_.pasta_de_dados_do_site
                  ? webkit_website_data_manager_new("base-data-directory",
                                                    (*app.config_.pasta_de_dados_do_site / "webkit").c_str(),
                                                    nullptr)
                  : webkit_website_data_manager_new_ephemeral();
          WebKitWebContext* contexto = webkit_web_context_new_with_website_data_manager(dados_do_site);
          g_object_unref(dados_do_site);
          webkit_web_context_register_uri_scheme(contexto, std::string(kEsquema).c_str(), ao_pedir_arquivo, n,
                                                 nullptr);
          WebKitSecurityManager* seguranca = webkit_web_context_get_security_manager(contexto);
          webkit_security_manager_register_uri_scheme_as_secure(seguranca, std::string(kEsquema).c_str());
          webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca,
                                                                      std::string(kEsquema).c_str());
          if (!app.config_.idiomas.empty()) {
            std::vector<const gchar*> idiomas;
            idiomas.reserve(app.config_.idiomas.size() + 1);
            for (const std::string& idioma : app.config_.idiomas)
              idiomas.push_back(idioma.c_str());
            idiomas.push_back(nullptr);
            webkit_web_context_set_preferred_languages(contexto, idiomas.data());
          }

          WebKitUserContentManager* conteudo = webkit_user_content_manager_new();
          adicionar_script(conteudo, kScriptDaPagina, nullptr);
          adicionar_script(conteudo, kScriptDoMundo, kMundo);
          webkit_user_content_manager_register_script_message_handler_in_world(conteudo, "cvl", kMundo);
          g_signal_connect(conteudo, "script-message-received::cvl", G_CALLBACK(ao_receber_mensagem), n);
          adicionar_script(conteudo, kScriptDoFundo, kMundo);
          webkit_user_content_manager_register_script_message_handler_in_world(conteudo, kHandlerDoFundo,
                                                                               kMundo);
          g_signal_connect(conteudo, (std::string("script-message-received::") + kHandlerDoFundo).c_str(),
                           G_CALLBACK(ao_receber_fundo), n);

          WebKitSettings* ajustes = webkit_settings_new();
          webkit_settings_set_enable_developer_extras(ajustes, FALSE);
          webkit_settings_set_javascript_can_open_windows_automatically(ajustes, FALSE);
          aplicar_recursos_da_pintura(ajustes);
#ifdef CVL_GANCHOS_DE_TESTE
          // Test build only: the page's console reaches standard output, and $CVL_TESTE_SCRIPT is put into
          // every page at its start.
          webkit_settings_set_enable_write_console_messages_to_stdout(ajustes, TRUE);
          if (const char* arquivo = std::getenv("CVL_TESTE_SCRIPT")) {
            std::ifstream entrada(arquivo);
            std::stringstream fonte;
            fonte << entrada.rdbuf();
            adicionar_script(conteudo, fonte.str().c_str(), nullptr);
          }
#endif
#ifdef CVL_GANCHOS_DE_TESTE
          // Test build only: started by WebKitWebDriver, the window may be driven by it.
          const gboolean automacao = pedida_automacao() ? TRUE : FALSE;
          if (automacao) {
            webkit_web_context_set_automation_allowed(contexto, TRUE);
            g_signal_connect(contexto, "automation-started", G_CALLBACK(ao_iniciar_automacao), n);
          }
          n->vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto,
                                                  "user-content-manager", conteudo, "settings", ajustes,
                                                  "is-controlled-by-automation", automacao, nullptr));
#else
          n->vista =
              WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto,
                                           "user-content-manager", conteudo, "settings", ajustes, nullptr));
#endif
          g_object_unref(ajustes);
          g_object_unref(conteudo);
          g_object_unref(contexto);
          g_signal_connect(n->vista, "decide-policy", G_CALLBACK(ao_decidir), n);
          g_signal_connect(n->vista, "script-dialog", G_CALLBACK(ao_dialogo_de_script), n);
          g_signal_connect(n->vista, "load-changed", G_CALLBACK(ao_mudar_carga), n);
          g_signal_connect(n->vista, "create", G_CALLBACK(ao_criar), n);
#ifdef CVL_GANCHOS_DE_TESTE
          // A driver that ends its session closes the window, which ends the program.
          if (automacao) {
            g_signal_connect(n->vista, "close", G_CALLBACK(+[](WebKitWebView*, gpointer dados) {
                               gtk_widget_destroy(static_cast<Nucleo*>(dados)->janela);
                             }),
                             n);
          }
#endif
          n->nova_pagina();
          // The page starts loading (its web process starting) while the window is built and mapped.
          std::string inicio = cfg.pagina_de_desenvolvimento ? *cfg.pagina_de_desenvolvimento
                                                             : std::string(kOrigem) + "/" + cfg.pagina;
          webkit_web_view_load_uri(n->vista, inicio.c_str());

          n->janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
          GtkWindow* janela = GTK_WINDOW(n->janela);
          gtk_window_set_title(janela, cfg.titulo.c_str());
          gtk_window_set_default_size(janela, cfg.largura, cfg.altura);
          gtk_window_set_resizable(janela, TRUE);
          GdkGeometry geometria{};
          geometria.min_width = cfg.largura_minima;
          geometria.min_height = cfg.altura_minima;
          gtk_window_set_geometry_hints(janela, nullptr, &geometria, GDK_HINT_MIN_SIZE);
          if (!cfg.icone.empty()) {
            GdkPixbuf* icone =
                gdk_pixbuf_new_from_data(cfg.icone.data(), GDK_COLORSPACE_RGB, TRUE, 8, cfg.lado_do_icone,
                                         cfg.lado_do_icone, cfg.lado_do_icone * 4, nullptr, nullptr);
            gtk_window_set_icon(janela, icone);
            g_object_unref(icone);
          }
          gtk_container_add(GTK_CONTAINER(janela), GTK_WIDGET(n->vista));
          // The first frames, before the page paints, in the page's own colour of the last run.
          n->fundo_da_janela = gtk_css_provider_new();
          gtk_style_context_add_provider(gtk_widget_get_style_context(n->janela),
                                         GTK_STYLE_PROVIDER(n->fundo_da_janela),
                                         GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
          if (app.config_.pasta_de_dados_do_site) {
            if (auto cor = fundo_guardado(*app.config_.pasta_de_dados_do_site)) n->pintar_fundo(*cor);
          }
          g_signal_connect(janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer dados) {
                             auto* nucleo = static_cast<Nucleo*>(dados);
                             if (nucleo->app->dialogo_) nucleo->app->dialogo_->anexar(nullptr);
                             gtk_main_quit();
                           }),
                           n);
          if (app.dialogo_) app.dialogo_->anexar(janela);
          gtk_widget_show_all(n->janela);
        });
        if (criada) panico_fatal("Failed to setup app: " + *criada);
        // 2. the setup step
        Resultado<void> preparado;
        auto panico_do_preparo = rodar_protegido([&] { preparado = pronto->preparo(app); });
        if (panico_do_preparo) panico_fatal("Failed to setup app: " + *panico_do_preparo);
        if (!preparado)
          panico_fatal("Failed to setup app: error encountered during setup hook: " +
                       std::string(preparado.error().mensagem()));
        delete pronto;
        return G_SOURCE_REMOVE;
      },
      new Pronto{this, std::move(preparo)});
  gtk_main();
  // The window was closed. Worker threads may still run: leave without static destructors.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace cvl::shell
