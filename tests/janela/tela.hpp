// Test support for the window tests: a private Xvfb server, the program started on it with its output
// collected line by line, and what the X server knows of the program's windows (name, size, size hints,
// pixels), read with Xlib.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cvl/core/processo.hpp"

namespace cvl::teste {

// An Xvfb server on a display number it picks itself; stopped when this goes.
class ServidorX {
 public:
  ServidorX();
  ~ServidorX();
  ServidorX(const ServidorX&) = delete;
  ServidorX& operator=(const ServidorX&) = delete;

  const std::string& display() const { return display_; }  // ":N"

 private:
  std::optional<Processo> xvfb_;
  std::string display_;
};

// A program started with extra environment variables (a value of none removes the variable), its stdout
// and stderr read into one list of lines as they come.
class Programa {
 public:
  Programa(const std::string& caminho, const std::map<std::string, std::optional<std::string>>& ambiente,
           const std::vector<std::string>& prefixo = {});
  ~Programa();
  Programa(const Programa&) = delete;
  Programa& operator=(const Programa&) = delete;

  // The first line (from the start) for which `aceita` holds; none when the program ended first or the
  // guard of 90 s ran out (which only keeps a broken run from hanging).
  std::optional<std::string> esperar_linha(const std::function<bool(const std::string&)>& aceita);
  // The text after "CONSOLE LOG CVLT <chave> " in the first such line of the page's test script.
  std::optional<std::string> esperar_relato(const std::string& chave);

  // Waits for the program to end; its exit code (-1 for a signal).
  int esperar_fim();
  std::vector<std::string> linhas();
  std::string tudo();

 private:
  void ler(int fd);

  std::optional<Processo> processo_;
  std::mutex mutex_;
  std::condition_variable mudou_;
  std::vector<std::string> linhas_;
  int abertos_ = 2;
  std::thread leitor_saida_;
  std::thread leitor_erros_;
};

struct Imagem {
  int largura = 0;
  int altura = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB
  std::uint32_t em(int x, int y) const {
    return rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(largura) + static_cast<std::size_t>(x)];
  }
  bool salvar_ppm(const std::filesystem::path& arquivo) const;
};

class TelaX {
 public:
  explicit TelaX(const std::string& display);
  ~TelaX();
  TelaX(const TelaX&) = delete;
  TelaX& operator=(const TelaX&) = delete;

  // The viewable windows that are children of the root (no override-redirect ones). Requests about a window
  // that has gone in the meantime fail quietly.
  std::vector<Window> janelas_visiveis();
  std::string nome(Window janela);
  std::string classe(Window janela);
  XWindowAttributes atributos(Window janela);
  XSizeHints dicas_de_tamanho(Window janela);
  Imagem capturar(Window janela);
  // What a window manager sends when the user closes the window.
  void pedir_fechamento(Window janela);
  // The window's new size, as a window manager sets it when the user drags the window's border.
  void redimensionar(Window janela, int largura, int altura);

 private:
  Display* display_ = nullptr;
};

}  // namespace cvl::teste
