// cvl-quadros: watches what an X screen shows, for the window benchmark (bench/janela). It asks the X server
// for the root window's damage (the DAMAGE extension), so it reads the screen only after something was drawn,
// reads it through shared memory (MIT-SHM), and prints one line per frame that differs from the one before:
//
//   q <ms> <x> <y> <w> <h> <mean> <light> <colour> <changed> <colours> <windows>
//
// <ms> is the wall clock (CLOCK_REALTIME) in milliseconds when the frame was read; x y w h is the box around
// the top-level windows shown (the whole screen when none); <mean> the mean brightness (Rec. 601 luma, 0-255)
// inside that box; <light> the share of its pixels whose luma is 200 or more; <colour> how many pixels of the
// whole screen are within 12 of the colour given with --cor in each channel; <changed> how many pixels
// differ from the previous frame (any channel by more than 24); <colours> how many different colours a
// sample of the box holds (every other pixel of every other line, counted up to 1000): a blank or
// half-drawn window has few; <windows> how many top-level windows are shown (a dialog adds one).
//
// Commands, one per line on standard input:
//   fim [MS]       for every frame kept, "d <ms> <n>": the pixels in which it differs from the last frame
//                  (as <changed>; with MS, from the last frame read at or before MS), then "fim"; a frame
//                  is "the same as the end" when n is small
//   esquecer       keeps only the last frame (the next "fim" compares from here on)
//   crescer W H    resizes the largest top-level window to W x H, as a window manager does; prints "crescido
//   <ms>" marca          prints "m <ms>" foto ARQUIVO   writes the last frame read to ARQUIVO as a binary PPM
//   image; prints "foto <ms>"
// It starts with "pronto <ms>" once it has read the first frame and ends when standard input ends.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kLado = 64;  // tiles of 64 x 64 pixels: a frame keeps only the tiles that changed
constexpr int kTolerancia = 24;

double agora_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

using Ladrilho = std::shared_ptr<const std::vector<std::uint32_t>>;

struct Quadro {
  double ms = 0;
  std::vector<Ladrilho> ladrilhos;
};

struct Caixa {
  int x = 0, y = 0, w = 0, h = 0;
  int janelas = 0;
};

bool diferentes(std::uint32_t a, std::uint32_t b) {
  for (int k = 0; k < 3; ++k) {
    int ca = static_cast<int>((a >> (8 * k)) & 0xff);
    int cb = static_cast<int>((b >> (8 * k)) & 0xff);
    if (std::abs(ca - cb) > kTolerancia) return true;
  }
  return false;
}

long contar_diferencas(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  long n = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && diferentes(a[i], b[i])) ++n;
  return n;
}

class Tela {
 public:
  explicit Tela(Display* d) : d_(d), raiz_(DefaultRootWindow(d)) {
    XWindowAttributes a{};
    XGetWindowAttributes(d_, raiz_, &a);
    largura_ = a.width;
    altura_ = a.height;
    colunas_ = (largura_ + kLado - 1) / kLado;
    linhas_ = (altura_ + kLado - 1) / kLado;
    imagem_ =
        XShmCreateImage(d_, DefaultVisual(d_, DefaultScreen(d_)), static_cast<unsigned>(a.depth), ZPixmap,
                        nullptr, &shm_, static_cast<unsigned>(largura_), static_cast<unsigned>(altura_));
    if (imagem_ == nullptr || imagem_->bits_per_pixel != 32) {
      std::fprintf(stderr, "cvl-quadros: a tela precisa de 32 bits por pixel\n");
      std::exit(2);
    }
    shm_.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(imagem_->bytes_per_line) * altura_, IPC_CREAT | 0600);
    shm_.shmaddr = imagem_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(d_, &shm_);
    XSync(d_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed when both sides detach
  }

  int largura() const { return largura_; }
  int altura() const { return altura_; }

  // Reads the screen; gives false when nothing changed since the last frame.
  bool ler(std::uint32_t cor, Caixa caixa, std::string& linha) {
    XShmGetImage(d_, raiz_, imagem_, 0, 0, AllPlanes);
    double ms = agora_ms();
    Quadro novo{ms, {}};
    novo.ladrilhos.reserve(static_cast<std::size_t>(colunas_) * static_cast<std::size_t>(linhas_));
    const Quadro* anterior = quadros_.empty() ? nullptr : &quadros_.back();
    long mudados = 0;
    bool mudou = anterior == nullptr;
    for (int ty = 0; ty < linhas_; ++ty) {
      for (int tx = 0; tx < colunas_; ++tx) {
        auto ladrilho =
            std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(kLado * kLado), 0);
        for (int y = 0; y < kLado && ty * kLado + y < altura_; ++y) {
          const auto* origem = reinterpret_cast<const std::uint32_t*>(
              imagem_->data + static_cast<std::ptrdiff_t>(ty * kLado + y) * imagem_->bytes_per_line);
          int x0 = tx * kLado;
          int n = std::min(kLado, largura_ - x0);
          for (int x = 0; x < n; ++x)
            (*ladrilho)[static_cast<std::size_t>(y) * kLado + static_cast<std::size_t>(x)] =
                origem[x0 + x] & 0xffffff;
        }
        std::size_t i = novo.ladrilhos.size();
        if (anterior != nullptr && *anterior->ladrilhos[i] == *ladrilho) {
          novo.ladrilhos.push_back(anterior->ladrilhos[i]);
        } else {
          if (anterior != nullptr) mudados += contar_diferencas(*anterior->ladrilhos[i], *ladrilho);
          novo.ladrilhos.push_back(std::move(ladrilho));
          mudou = true;
        }
      }
    }
    if (!mudou) return false;
    // The figures of the new frame.
    if (caixa.w <= 0 || caixa.h <= 0) caixa = {0, 0, largura_, altura_, 0};
    double soma = 0;
    long claros = 0;
    long da_cor = 0;
    std::unordered_set<std::uint32_t> cores;
    for (int y = 0; y < altura_; ++y) {
      const auto* p = reinterpret_cast<const std::uint32_t*>(imagem_->data + static_cast<std::ptrdiff_t>(y) *
                                                                                 imagem_->bytes_per_line);
      bool na_caixa_y = y >= caixa.y && y < caixa.y + caixa.h;
      for (int x = 0; x < largura_; ++x) {
        std::uint32_t px = p[x] & 0xffffff;
        if (!diferentes_de_cor(px, cor)) ++da_cor;
        if (na_caixa_y && x >= caixa.x && x < caixa.x + caixa.w) {
          double luma = 0.299 * ((px >> 16) & 0xff) + 0.587 * ((px >> 8) & 0xff) + 0.114 * (px & 0xff);
          soma += luma;
          if (luma >= 200) ++claros;
          if ((x & 1) == 0 && (y & 1) == 0 && cores.size() < 1000) cores.insert(px);
        }
      }
    }
    double area = static_cast<double>(caixa.w) * caixa.h;
    char texto[256];
    std::snprintf(texto, sizeof texto, "q %.3f %d %d %d %d %.1f %.4f %ld %ld %zu %d", ms, caixa.x, caixa.y,
                  caixa.w, caixa.h, soma / area, static_cast<double>(claros) / area, da_cor, mudados,
                  cores.size(), caixa.janelas);
    linha = texto;
    quadros_.push_back(std::move(novo));
    return true;
  }

  void comparar_com_o_fim(double ate) {
    if (quadros_.empty()) return;
    const Quadro* ref = &quadros_.front();
    for (const Quadro& q : quadros_)
      if (q.ms <= ate) ref = &q;
    const Quadro& fim = *ref;
    for (const Quadro& q : quadros_) {
      long n = 0;
      for (std::size_t i = 0; i < q.ladrilhos.size(); ++i)
        if (q.ladrilhos[i] != fim.ladrilhos[i]) n += contar_diferencas(*q.ladrilhos[i], *fim.ladrilhos[i]);
      std::printf("d %.3f %ld\n", q.ms, n);
    }
    std::printf("fim\n");
  }

  bool foto(const std::string& arquivo) const {
    if (quadros_.empty()) return false;
    std::FILE* f = std::fopen(arquivo.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", largura_, altura_);
    const Quadro& q = quadros_.back();
    std::vector<unsigned char> linha(static_cast<std::size_t>(largura_) * 3);
    for (int y = 0; y < altura_; ++y) {
      for (int x = 0; x < largura_; ++x) {
        const auto& ladrilho =
            *q.ladrilhos[static_cast<std::size_t>(y / kLado) * static_cast<std::size_t>(colunas_) +
                         static_cast<std::size_t>(x / kLado)];
        std::uint32_t px =
            ladrilho[static_cast<std::size_t>(y % kLado) * kLado + static_cast<std::size_t>(x % kLado)];
        linha[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>((px >> 16) & 0xff);
        linha[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>((px >> 8) & 0xff);
        linha[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(px & 0xff);
      }
      std::fwrite(linha.data(), 1, linha.size(), f);
    }
    return std::fclose(f) == 0;
  }

  void esquecer() {
    if (quadros_.size() > 1) quadros_.erase(quadros_.begin(), quadros_.end() - 1);
  }

 private:
  static bool diferentes_de_cor(std::uint32_t px, std::uint32_t cor) {
    for (int k = 0; k < 3; ++k) {
      int a = static_cast<int>((px >> (8 * k)) & 0xff);
      int b = static_cast<int>((cor >> (8 * k)) & 0xff);
      if (std::abs(a - b) > 12) return true;
    }
    return false;
  }

  Display* d_;
  Window raiz_;
  int largura_ = 0, altura_ = 0, colunas_ = 0, linhas_ = 0;
  XShmSegmentInfo shm_{};
  XImage* imagem_ = nullptr;
  std::vector<Quadro> quadros_;
};

// The top-level windows shown: the box around them, and the largest of them.
Caixa janelas(Display* d, Window* maior) {
  Window raiz = DefaultRootWindow(d);
  Window pai = 0;
  Window* filhos = nullptr;
  unsigned n = 0;
  Caixa caixa;
  long maior_area = 0;
  if (maior != nullptr) *maior = 0;
  if (XQueryTree(d, raiz, &raiz, &pai, &filhos, &n) == 0) return caixa;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, filhos[i], &a) == 0 || a.map_state != IsViewable || a.c_class != InputOutput)
      continue;
    if (a.width <= 1 || a.height <= 1) continue;
    x0 = std::min(x0, a.x);
    y0 = std::min(y0, a.y);
    x1 = std::max(x1, a.x + a.width);
    y1 = std::max(y1, a.y + a.height);
    ++caixa.janelas;
    long area = static_cast<long>(a.width) * a.height;
    if (maior != nullptr && area > maior_area) {
      maior_area = area;
      *maior = filhos[i];
    }
  }
  if (filhos != nullptr) XFree(filhos);
  if (x1 > x0 && y1 > y0)
    caixa = {std::max(0, x0), std::max(0, y0), x1 - std::max(0, x0), y1 - std::max(0, y0), caixa.janelas};
  return caixa;
}

int erro_x(Display*, XErrorEvent*) {
  return 0;  // a window that went away between the listing and the question
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t cor = 0xE0392B;
  int intervalo = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cor" && i + 1 < argc) {
      cor = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (a == "--intervalo" && i + 1 < argc) {
      intervalo = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "uso: cvl-quadros [--cor RRGGBB]   (a tela em $DISPLAY; comandos na entrada)\n");
      return 2;
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cvl-quadros: sem display (DISPLAY=%s)\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 2;
  }
  XSetErrorHandler(erro_x);
  int evento_damage = 0, erro_damage = 0;
  if (!XDamageQueryExtension(d, &evento_damage, &erro_damage) || !XShmQueryExtension(d)) {
    std::fprintf(stderr, "cvl-quadros: o servidor X precisa das extensoes DAMAGE e MIT-SHM\n");
    return 2;
  }
  Tela tela(d);
  Window raiz = DefaultRootWindow(d);
  Damage dano = XDamageCreate(d, raiz, XDamageReportNonEmpty);
  XSelectInput(d, raiz, SubstructureNotifyMask);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::string linha;
  auto ler = [&] {
    XDamageSubtract(d, dano, None, None);
    if (tela.ler(cor, janelas(d, nullptr), linha)) std::printf("%s\n", linha.c_str());
  };
  ler();
  std::printf("pronto %.3f\n", agora_ms());

  std::string entrada;
  for (;;) {
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    bool pendente = XPending(d) > 0;
    int prontos = pendente ? 0 : poll(fds, 2, intervalo);
    if (prontos < 0) continue;
    bool ver = prontos == 0;  // nothing reported for a while: look anyway
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == evento_damage + XDamageNotify || e.type == MapNotify || e.type == UnmapNotify ||
          e.type == ConfigureNotify)
        ver = true;
    }
    if (ver) ler();
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buf[512];
      ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
      entrada.append(buf, static_cast<std::size_t>(n));
      for (std::size_t fim; (fim = entrada.find('\n')) != std::string::npos;) {
        std::istringstream comando(entrada.substr(0, fim));
        entrada.erase(0, fim + 1);
        std::string nome;
        comando >> nome;
        if (nome == "fim") {
          double ate = 1e300;
          comando >> ate;
          ler();
          tela.comparar_com_o_fim(ate);
        } else if (nome == "esquecer") {
          tela.esquecer();
        } else if (nome == "foto") {
          std::string arquivo;
          comando >> arquivo;
          ler();
          if (!tela.foto(arquivo)) std::fprintf(stderr, "cvl-quadros: nao gravou %s\n", arquivo.c_str());
          std::printf("foto %.3f\n", agora_ms());
        } else if (nome == "marca") {
          std::printf("m %.3f\n", agora_ms());
        } else if (nome == "crescer") {
          unsigned w = 0, h = 0;
          comando >> w >> h;
          Window alvo = 0;
          janelas(d, &alvo);
          if (alvo != 0 && w > 0 && h > 0) {
            XResizeWindow(d, alvo, w, h);
            XFlush(d);
          }
          std::printf("crescido %.3f\n", agora_ms());
        }
      }
    }
  }
  XDamageDestroy(d, dano);
  XCloseDisplay(d);
  return 0;
}
