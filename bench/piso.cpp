// cvl-piso: the floor window of the window benchmark (bench/janela). GTK 3 and WebKitGTK as our window uses
// them, and nothing more: one window of the given size with one web view, which loads a static page from a
// custom scheme, "piso://localhost/". The page is a dark-on-light top bar with a square in our accent
// colour (#E0392B), so the benchmark finds it drawn in screenshots as it finds ours, and a script file that
// pads the page to the given size in bytes.
//
// Every line read on standard input is a JSON array of rows (each an array of texts); the page shows them as
// a table in place of what it showed, as our grid would show a page.
//
// It paints as our window would on this machine: the shell's painter choice (CPU painting when there is no
// render node, and the web view's features that go with it) is made here too, so the floor differs from our
// window only in what the page does.
//
//   cvl-piso [--bytes N] [--largura W] [--altura H]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cvl/shell/ajustes_da_pintura.hpp"

namespace {

constexpr const char* kPagina = R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>piso</title>
<style>
body { margin: 0; font: 14px sans-serif; background: #f6f6f4; color: #1d1d1b; }
header { display: flex; align-items: center; gap: 12px; margin: 12px; padding: 10px 16px; background: #fff;
         border: 1px solid #e2e2de; border-radius: 10px; }
.marca { width: 28px; height: 28px; border-radius: 7px; background: #E0392B; }
table { margin: 12px; border-collapse: collapse; font: 12px monospace; }
td { padding: 0 12px; height: 40px; white-space: nowrap; border-bottom: 1px solid #e2e2de; }
</style></head>
<body><header><span class="marca"></span><strong>Piso</strong><small>static page</small></header>
<main id="conteudo"></main>
<script src="piso://localhost/enchimento.js"></script>
<script>
function mostrar(linhas) {
  const tabela = document.createElement('table');
  for (const linha of linhas) {
    const tr = tabela.insertRow();
    for (const valor of linha) tr.insertCell().textContent = valor;
  }
  document.getElementById('conteudo').replaceChildren(tabela);
}
</script>
</body></html>
)html";

std::size_t g_bytes = 0;

void servir(WebKitURISchemeRequest* pedido, gpointer) {
  std::string caminho = webkit_uri_scheme_request_get_path(pedido);
  std::string corpo;
  const char* tipo = "text/html";
  if (caminho == "/enchimento.js") {
    // The rest of the page's size: a comment, which costs the parser next to nothing to pass.
    std::size_t resto = g_bytes > std::strlen(kPagina) + 6 ? g_bytes - std::strlen(kPagina) - 6 : 0;
    corpo = "/*" + std::string(resto, 'x') + "*/\n";
    tipo = "text/javascript";
  } else {
    corpo = kPagina;
  }
  auto* guardado = new std::string(std::move(corpo));
  GBytes* bytes = g_bytes_new_with_free_func(
      guardado->data(), guardado->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, guardado);
  GInputStream* fluxo = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(pedido, fluxo, static_cast<gint64>(g_bytes_get_size(bytes)), tipo);
  g_object_unref(fluxo);
  g_bytes_unref(bytes);
}

gboolean ler_linha(GIOChannel* canal, GIOCondition, gpointer dados) {
  auto* vista = static_cast<WebKitWebView*>(dados);
  gchar* linha = nullptr;
  gsize tamanho = 0;
  GIOStatus estado = g_io_channel_read_line(canal, &linha, &tamanho, nullptr, nullptr);
  if (estado == G_IO_STATUS_EOF || estado == G_IO_STATUS_ERROR) {
    g_free(linha);
    return G_SOURCE_REMOVE;  // the window stays until it is closed or killed
  }
  if (linha != nullptr && tamanho > 1) {
    std::string script = std::string("mostrar(") + linha + ");";
    webkit_web_view_evaluate_javascript(vista, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  g_free(linha);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  int largura = 1280;
  int altura = 800;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    long valor = std::strtol(argv[i + 1], nullptr, 10);
    if (a == "--bytes") {
      g_bytes = static_cast<std::size_t>(valor);
    } else if (a == "--largura") {
      largura = static_cast<int>(valor);
    } else if (a == "--altura") {
      altura = static_cast<int>(valor);
    }
  }
  if (auto pintura = cvl::shell::escolha_de_pintura("/dev/dri"))
    g_setenv(pintura->nome.c_str(), pintura->valor.c_str(), FALSE);
  gtk_init(&argc, &argv);
  WebKitWebContext* contexto = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(contexto, "piso", servir, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(contexto),
                                                        "piso");
  auto* vista = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(contexto));
  cvl::shell::aplicar_recursos_da_pintura(webkit_web_view_get_settings(vista));
  GtkWidget* janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(janela), "piso");
  gtk_window_set_default_size(GTK_WINDOW(janela), largura, altura);
  gtk_container_add(GTK_CONTAINER(janela), GTK_WIDGET(vista));
  g_signal_connect(janela, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(janela);
  webkit_web_view_load_uri(vista, "piso://localhost/");
  GIOChannel* entrada = g_io_channel_unix_new(0);
  g_io_add_watch(entrada, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), ler_linha, vista);
  gtk_main();
  return 0;
}
