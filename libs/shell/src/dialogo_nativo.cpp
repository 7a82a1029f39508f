// The window's native open-file dialog (`DialogoNativo`, declared with the window in janela.hpp): a command
// task asks, the main thread shows the dialog, and the task waits for the answer.
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cvl/core/panico.hpp"
#include "cvl/shell/janela.hpp"

namespace cvl::shell {

struct DialogoNativo::Espera {
  PedidoDeArquivo pedido;
  DialogoNativo* dono = nullptr;
  std::mutex mutex;  // "espera do dialogo"
  std::condition_variable pronto_cv;
  bool pronto = false;
  std::optional<std::string> escolha;

  void concluir(std::optional<std::string> valor) {
    std::lock_guard lock(mutex);
    if (pronto) return;
    escolha = std::move(valor);
    pronto = true;
    pronto_cv.notify_all();
  }
};

namespace {

// A case-insensitive glob for one extension: "db" -> "*.[dD][bB]".
std::string padrao_de(const std::string& extensao) {
  if (extensao == "*") return "*";
  std::string padrao = "*.";
  for (char c : extensao) {
    char baixa = g_ascii_tolower(c);
    char alta = g_ascii_toupper(c);
    if (baixa == alta) {
      padrao += c;
    } else {
      padrao += std::string("[") + baixa + alta + "]";
    }
  }
  return padrao;
}

struct DialogoAberto {
  std::shared_ptr<DialogoNativo::Espera> espera;
  GtkFileChooserNative* nativo = nullptr;
};

void ao_responder_dialogo(GtkNativeDialog* dialogo, gint resposta, gpointer dados) {
  auto* aberto = static_cast<DialogoAberto*>(dados);
  rodar_protegido([&] {
    std::optional<std::string> escolha;
    if (resposta == GTK_RESPONSE_ACCEPT) {
      GtkFileChooser* seletor = GTK_FILE_CHOOSER(dialogo);
      if (gchar* caminho = gtk_file_chooser_get_filename(seletor)) {
        escolha = caminho;
        g_free(caminho);
      } else if (gchar* uri = gtk_file_chooser_get_uri(seletor)) {
        escolha = uri;
        g_free(uri);
      }
    }
    aberto->espera->concluir(std::move(escolha));
  });
  g_object_unref(aberto->nativo);
  delete aberto;
}

// The filters of one request, in its order: what the dialog is given.
std::vector<GtkFileFilter*> filtros_de(const PedidoDeArquivo& pedido) {
  std::vector<GtkFileFilter*> filtros;
  for (const FiltroDeArquivo& f : pedido.filtros) {
    GtkFileFilter* filtro = gtk_file_filter_new();
    gtk_file_filter_set_name(filtro, f.nome.c_str());
    for (const std::string& extensao : f.extensoes)
      gtk_file_filter_add_pattern(filtro, padrao_de(extensao).c_str());
    filtros.push_back(filtro);
  }
  return filtros;
}

#ifdef CVL_GANCHOS_DE_TESTE
// Test build only: the request's filters, as the dialog would be given them, are written as one JSON line
// to "$CVL_TESTE_DIALOGO.pedidos", and the answer is the next line of $CVL_TESTE_DIALOGO ("cancelar" for
// none). The chooser itself is not built: GTK's file chooser takes 100-150 ms to build and as long again
// to free on the main thread, which a script that answers at once would only wait for.
bool responder_do_roteiro(DialogoNativo::Espera& espera) {
  const char* roteiro = std::getenv("CVL_TESTE_DIALOGO");
  if (roteiro == nullptr) return false;
  static std::size_t proxima = 0;
  Json filtros = Json::array();
  for (GtkFileFilter* filtro : filtros_de(espera.pedido)) {
    g_object_ref_sink(filtro);
    GVariant* forma = gtk_file_filter_to_gvariant(filtro);
    gchar* texto = g_variant_print(forma, FALSE);
    filtros.push_back({{"nome", gtk_file_filter_get_name(filtro)}, {"forma", texto}});
    g_free(texto);
    g_variant_unref(forma);
    g_object_unref(filtro);
  }
  std::ofstream(std::string(roteiro) + ".pedidos", std::ios::app) << filtros.dump() << "\n";
  std::ifstream entrada(roteiro);
  std::string linha;
  for (std::size_t i = 0; i <= proxima && std::getline(entrada, linha); ++i) {
  }
  ++proxima;
  espera.concluir(linha == "cancelar" || linha.empty() ? std::nullopt : std::optional(linha));
  return true;
}
#endif

}  // namespace

std::optional<std::string> DialogoNativo::escolher(const PedidoDeArquivo& pedido) {
  if (g_main_context_is_owner(g_main_context_default())) {
    panico("o dialogo de arquivo foi pedido na thread principal");
  }
  auto espera = std::make_shared<Espera>();
  espera->pedido = pedido;
  espera->dono = this;
  {
    std::lock_guard lock(mutex_);
    if (janela_ == nullptr || fechada_) return std::nullopt;
    pendentes_.push_back(espera);
  }
  struct Pedido {
    DialogoNativo* dono;
    std::shared_ptr<Espera> espera;
  };
  g_idle_add(
      [](gpointer dados) -> gboolean {
        auto* pedido = static_cast<Pedido*>(dados);
        rodar_protegido([&] {
          DialogoNativo& dono = *pedido->dono;
          GtkWindow* pai;
          {
            std::lock_guard lock(dono.mutex_);
            pai = dono.fechada_ ? nullptr : static_cast<GtkWindow*>(dono.janela_);
          }
          if (pai == nullptr) {
            pedido->espera->concluir(std::nullopt);
            return;
          }
#ifdef CVL_GANCHOS_DE_TESTE
          if (responder_do_roteiro(*pedido->espera)) return;
#endif
          auto* aberto = new DialogoAberto{pedido->espera, nullptr};
          aberto->nativo =
              gtk_file_chooser_native_new(nullptr, pai, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
          gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(aberto->nativo), TRUE);
          for (GtkFileFilter* filtro : filtros_de(pedido->espera->pedido))
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(aberto->nativo), filtro);
          g_signal_connect(aberto->nativo, "response", G_CALLBACK(ao_responder_dialogo), aberto);
          gtk_native_dialog_show(GTK_NATIVE_DIALOG(aberto->nativo));
        });
        delete pedido;
        return G_SOURCE_REMOVE;
      },
      new Pedido{this, espera});
  {
    std::unique_lock lock(espera->mutex);
    espera->pronto_cv.wait(lock, [&] { return espera->pronto; });
  }
  std::lock_guard lock(mutex_);
  std::erase(pendentes_, espera);
  return espera->escolha;
}

void DialogoNativo::anexar(void* janela_gtk) {
  std::vector<std::shared_ptr<Espera>> soltar;
  {
    std::lock_guard lock(mutex_);
    janela_ = janela_gtk;
    if (janela_gtk == nullptr) {
      fechada_ = true;
      soltar = pendentes_;
    }
  }
  for (auto& espera : soltar)
    espera->concluir(std::nullopt);
}

}  // namespace cvl::shell
