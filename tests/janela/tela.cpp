// The window tests' Xvfb server, the program run on it, and the X server's view of its windows.
#include "tela.hpp"

#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "cvl/teste/ambiente.hpp"

namespace cvl::teste {

// Starts an Xvfb server, runs a program on it and records its output, and gives tests an X
// connection to inspect and drive the program's windows. Programa's two reader threads append each
// output line to linhas_ under mutex_ and wake mudou_. esperar_linha, esperar_relato and
// esperar_fim block on that condition until a line matches, both streams have closed (abertos_
// reaches zero) or a deadline passes. TelaX holds its own connection to the display. It lists the
// mapped top-level windows, reads their name, class, size and size hints, copies their pixels into
// an Imagem, asks a window to close and resizes it.
ServidorX::ServidorX() {
  // -displayfd 1 has Xvfb pick a free display and write its number on its standard output;
  // -noreset keeps the server from resetting when its last client leaves.
  auto xvfb = Processo::iniciar(
      "Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"});
  if (!xvfb) throw std::runtime_error("Xvfb nao iniciou: " + xvfb.error().texto());
  xvfb_.emplace(std::move(*xvfb));
  // Xvfb writes the display number once it accepts connections.
  std::string numero;
  char c;
  // Reads one byte at a time up to the newline; if output ends or the read fails first, numero
  // stays empty and the constructor throws.
  while (::read(xvfb_->fd_da_saida(), &c, 1) == 1 && c != '\n')
    numero += c;
  if (numero.empty()) throw std::runtime_error("Xvfb nao deu o numero do display");
  display_ = ":" + numero;
}

ServidorX::~ServidorX() {
  if (xvfb_) (void)xvfb_->terminar();
}

Programa::Programa(const std::string& caminho,
                   const std::map<std::string, std::optional<std::string>>& ambiente,
                   const std::vector<std::string>& prefixo) {
  // With a prefix, its first word is the program run, the rest come first among the arguments and
  // the path comes last: {"unshare","-n","sh","-c",script} runs unshare -n sh -c script path, so
  // "$0" in the script is the path.
  std::string programa = prefixo.empty() ? caminho : prefixo.front();
  std::vector<std::string> argumentos;
  if (!prefixo.empty()) {
    argumentos.assign(prefixo.begin() + 1, prefixo.end());
    argumentos.push_back(caminho);
  }
  auto processo = [&] {
    // The child inherits the environment: set it for the start only.
    VariaveisDeAmbiente durante_o_inicio;
    for (const auto& [nome, valor] : ambiente)
      durante_o_inicio.definir(nome, valor);
    return Processo::iniciar(programa, argumentos);
  }();
  if (!processo) throw std::runtime_error("o programa nao iniciou: " + processo.error().texto());
  processo_.emplace(std::move(*processo));
  // Two threads drain standard output and standard error separately so neither pipe fills; both
  // append to the one linhas_, so lines from the two streams interleave in arrival order.
  leitor_saida_ = std::thread([this] { ler(processo_->fd_da_saida()); });
  leitor_erros_ = std::thread([this] { ler(processo_->fd_dos_erros()); });
}

Programa::~Programa() {
  // Ends the process before joining so its pipes close and both readers reach end of file.
  if (processo_) (void)processo_->terminar();
  if (leitor_saida_.joinable()) leitor_saida_.join();
  if (leitor_erros_.joinable()) leitor_erros_.join();
}

void Programa::ler(int fd) {
  std::string parcial;
  char bloco[4096];
  for (;;) {
    ssize_t n = ::read(fd, bloco, sizeof bloco);
    // End of file and read errors both end the stream.
    if (n <= 0) break;
    parcial.append(bloco, static_cast<std::size_t>(n));
    std::size_t fim;
    // Complete lines are published one at a time; the remainder waits for more bytes, so "a\nb"
    // publishes "a" and keeps "b".
    while ((fim = parcial.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      linhas_.push_back(parcial.substr(0, fim));
      parcial.erase(0, fim + 1);
      mudou_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  if (!parcial.empty()) linhas_.push_back(parcial);
  --abertos_;
  mudou_.notify_all();
}

std::optional<std::string> Programa::esperar_linha(const std::function<bool(const std::string&)>& aceita) {
  std::unique_lock lock(mutex_);
  // Every call scans from the first line, so a line matched by an earlier wait can match again;
  // tests wait twice for the same report.
  std::size_t vistas = 0;
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (;;) {
    for (; vistas < linhas_.size(); ++vistas) {
      if (aceita(linhas_[vistas])) return linhas_[vistas];
    }
    if (abertos_ == 0) return std::nullopt;
    // One 90-second deadline covers the whole wait, not each line.
    if (mudou_.wait_until(lock, limite) == std::cv_status::timeout) return std::nullopt;
  }
}

std::optional<std::string> Programa::esperar_relato(const std::string& chave) {
  std::string marca = "CONSOLE LOG CVLT " + chave;
  auto depois_da_marca = [&](const std::string& l) -> std::optional<std::size_t> {
    std::size_t i = l.find(marca);
    if (i == std::string::npos) return std::nullopt;
    std::size_t fim = i + marca.size();
    // The key must end the line or be followed by a space, so key "fim" does not match "CVLT
    // fimx"; "...CVLT pronto {}" yields "{}", and a bare "...CVLT fim" yields "".
    if (fim == l.size()) return fim;
    if (l[fim] == ' ') return fim + 1;
    return std::nullopt;
  };
  auto linha = esperar_linha([&](const std::string& l) { return depois_da_marca(l).has_value(); });
  if (!linha) return std::nullopt;
  return linha->substr(*depois_da_marca(*linha));
}

int Programa::esperar_fim() {
  {
    std::unique_lock lock(mutex_);
    // No time limit: waits until both streams have closed, then reaps the process.
    mudou_.wait(lock, [&] { return abertos_ == 0; });
  }
  auto termino = processo_->esperar();
  processo_.reset();
  if (!termino) return -2;
  // -1 means ended by a signal, -2 means the wait itself failed, otherwise the exit code.
  return termino->sinal != 0 ? -1 : termino->codigo;
}

std::vector<std::string> Programa::linhas() {
  std::lock_guard lock(mutex_);
  return linhas_;
}

std::string Programa::tudo() {
  std::string texto;
  for (const std::string& l : linhas())
    texto += l + "\n";
  return texto;
}

bool Imagem::salvar_ppm(const std::filesystem::path& arquivo) const {
  std::ofstream saida(arquivo, std::ios::binary);
  // Binary PPM: header, then three bytes per pixel, high byte first, row by row.
  saida << "P6\n" << largura << " " << altura << "\n255\n";
  for (std::uint32_t p : rgb) {
    char cor[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    saida.write(cor, 3);
  }
  return static_cast<bool>(saida);
}

TelaX::TelaX(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("nao foi possivel abrir o display " + display);
  // A window can go between two requests (the program maps short-lived windows while it starts): a request
  // about it then fails quietly (no image, empty attributes) instead of ending the test's process.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

TelaX::~TelaX() {
  XCloseDisplay(display_);
}

std::vector<Window> TelaX::janelas_visiveis() {
  Window raiz, pai;
  Window* filhas = nullptr;
  unsigned int n = 0;
  std::vector<Window> visiveis;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &raiz, &pai, &filhas, &n)) return visiveis;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    // Only direct children of the root that are viewable and not override-redirect count, so
    // popups and menus are left out.
    if (XGetWindowAttributes(display_, filhas[i], &a) && a.map_state == IsViewable && !a.override_redirect) {
      visiveis.push_back(filhas[i]);
    }
  }
  if (filhas) XFree(filhas);
  return visiveis;
}

std::string TelaX::nome(Window janela) {
  char* nome = nullptr;
  std::string texto;
  if (XFetchName(display_, janela, &nome) && nome) {
    texto = nome;
    XFree(nome);
  }
  return texto;
}

std::string TelaX::classe(Window janela) {
  XClassHint dica{};
  std::string texto;
  if (XGetClassHint(display_, janela, &dica)) {
    // Gives "name/class"; an absent part is empty, so a window with no class hint yields "".
    texto = std::string(dica.res_name ? dica.res_name : "") + "/" + (dica.res_class ? dica.res_class : "");
    if (dica.res_name) XFree(dica.res_name);
    if (dica.res_class) XFree(dica.res_class);
  }
  return texto;
}

XWindowAttributes TelaX::atributos(Window janela) {
  XWindowAttributes a{};
  // If the request fails, the zeroed attributes come back, with width and height 0.
  XGetWindowAttributes(display_, janela, &a);
  return a;
}

XSizeHints TelaX::dicas_de_tamanho(Window janela) {
  XSizeHints dicas{};
  long fornecidas = 0;
  XGetWMNormalHints(display_, janela, &dicas, &fornecidas);
  return dicas;
}

Imagem TelaX::capturar(Window janela) {
  XWindowAttributes a = atributos(janela);
  Imagem imagem;
  // A failed request returns null, and the image stays empty with largura 0, which callers test
  // before reading pixels.
  XImage* x = XGetImage(display_, janela, 0, 0, static_cast<unsigned>(a.width),
                        static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (x == nullptr) return imagem;
  imagem.largura = a.width;
  imagem.altura = a.height;
  imagem.rgb.resize(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
  for (int y = 0; y < a.height; ++y) {
    for (int xx = 0; xx < a.width; ++xx) {
      imagem.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) +
                 static_cast<std::size_t>(xx)] = static_cast<std::uint32_t>(XGetPixel(x, xx, y)) & 0xffffff;
    }
  }
  XDestroyImage(x);
  return imagem;
}

void TelaX::pedir_fechamento(Window janela) {
  // Sends the WM_PROTOCOLS/WM_DELETE_WINDOW client message that a window manager sends when the
  // user closes a window.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = janela;
  e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, janela, False, NoEventMask, &e);
  XFlush(display_);
}

void TelaX::redimensionar(Window janela, int largura, int altura) {
  // Flushes so the request reaches the server before the test's next capture.
  XResizeWindow(display_, janela, static_cast<unsigned>(largura), static_cast<unsigned>(altura));
  XFlush(display_);
}

}  // namespace cvl::teste
