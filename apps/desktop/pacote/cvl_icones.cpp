// Writes the program's icons as PNG files into the given folder, at the sizes of the icon list: 32x32.png,
// 128x128.png and 128x128@2x.png (256 pixels), drawn as the window's icon is.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "configuracao_do_aplicativo.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cvl-icones <folder>\n");
    return 2;
  }
  struct Tamanho {
    int lado;
    const char* nome;
  };
  for (Tamanho t : {Tamanho{32, "32x32.png"}, Tamanho{128, "128x128.png"}, Tamanho{256, "128x128@2x.png"}}) {
    std::vector<std::uint8_t> pixels = cvl::desktop::icone_do_programa(t.lado);
    GdkPixbuf* imagem = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, t.lado, t.lado,
                                                 t.lado * 4, nullptr, nullptr);
    std::string arquivo = std::string(argv[1]) + "/" + t.nome;
    GError* erro = nullptr;
    bool salvo = gdk_pixbuf_save(imagem, arquivo.c_str(), "png", &erro, nullptr) != 0;
    g_object_unref(imagem);
    if (!salvo) {
      std::fprintf(stderr, "cvl-icones: %s: %s\n", arquivo.c_str(), erro ? erro->message : "not written");
      if (erro) g_error_free(erro);
      return 1;
    }
  }
  return 0;
}
