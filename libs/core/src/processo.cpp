// The start of a child process with posix_spawn, and the collection of its output and exit.
#include "cvl/core/processo.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "cvl/core/texto.hpp"
#include "filhos.hpp"

extern char** environ;

namespace cvl {

namespace {

void fechar(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The two ends of a close-on-exec pipe; closes what it still holds.
struct Pipe {
  int leitura = -1;
  int escrita = -1;
  ~Pipe() {
    fechar(leitura);
    fechar(escrita);
  }
};

bool eh_executavel(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(caminho.c_str(), X_OK) == 0;
}

Termino termino_de(int status) {
  if (WIFSIGNALED(status)) return Termino{.codigo = -1, .sinal = WTERMSIG(status)};
  return Termino{.codigo = WEXITSTATUS(status), .sinal = 0};
}

// Owns the spawn attributes and file actions for the duration of one spawn.
struct Preparo {
  posix_spawnattr_t atributos;
  posix_spawn_file_actions_t acoes;
  Preparo() {
    posix_spawnattr_init(&atributos);
    posix_spawn_file_actions_init(&acoes);
  }
  ~Preparo() {
    posix_spawn_file_actions_destroy(&acoes);
    posix_spawnattr_destroy(&atributos);
  }
  Preparo(const Preparo&) = delete;
  Preparo& operator=(const Preparo&) = delete;
};

// `pid` was reaped: no `Processo` waits for it any more.
void esquecer(pid_t pid) {
  auto& filhos = detalhe::filhos_esperados();
  std::lock_guard trava(filhos.mutex);
  filhos.pids.erase(pid);
}

// How often a bounded wait looks at the child again.
constexpr std::chrono::milliseconds kPasso{10};

// Milliseconds left until `prazo`, for poll(2) (at most a minute at a time): -1 without one.
int ate_o_prazo(std::optional<std::chrono::steady_clock::time_point> prazo) {
  if (!prazo) return -1;
  const auto falta =
      std::chrono::duration_cast<std::chrono::milliseconds>(*prazo - std::chrono::steady_clock::now())
          .count();
  return falta <= 0 ? 0 : static_cast<int>(std::min<long long>(falta, 60'000));
}

}  // namespace

bool FalhaDeProcesso::nao_encontrado() const {
  return !arquivo_existe && (numero == ENOENT || numero == ENOTDIR);
}

std::string FalhaDeProcesso::texto() const {
  return texto_de_erro_do_sistema(numero);
}

std::expected<std::string, FalhaDeProcesso> localizar_programa(std::string_view programa) {
  if (programa.empty()) return std::unexpected(FalhaDeProcesso{ENOENT});
  if (programa.find('/') != std::string_view::npos) return std::string(programa);
  const char* path = std::getenv("PATH");
  std::string_view resto = path != nullptr ? path : "";
  bool achou_sem_permissao = false;
  while (true) {
    const auto fim = resto.find(':');
    const std::string_view pasta = resto.substr(0, fim);
    // An empty or relative entry would mean the current folder: never looked at.
    if (!pasta.empty() && pasta.front() == '/') {
      std::string candidato(pasta);
      if (candidato.back() != '/') candidato += '/';
      candidato += programa;
      if (eh_executavel(candidato)) return candidato;
      if (::access(candidato.c_str(), F_OK) == 0) achou_sem_permissao = true;
    }
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim + 1);
  }
  return std::unexpected(FalhaDeProcesso{achou_sem_permissao ? EACCES : ENOENT});
}

std::expected<Processo, FalhaDeProcesso> Processo::iniciar(std::string_view programa,
                                                           const std::vector<std::string>& argumentos,
                                                           const OpcoesDeInicio& opcoes) {
  auto arquivo = localizar_programa(programa);
  if (!arquivo) return std::unexpected(arquivo.error());

  Pipe saida;
  Pipe erros;
  for (Pipe* p : {&saida, &erros}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(FalhaDeProcesso{errno});
    p->leitura = fds[0];
    p->escrita = fds[1];
  }

  Preparo preparo;
  sigset_t nenhum;
  sigset_t todos;
  sigemptyset(&nenhum);
  sigfillset(&todos);
  posix_spawnattr_setsigmask(&preparo.atributos, &nenhum);
  posix_spawnattr_setsigdefault(&preparo.atributos, &todos);
  posix_spawnattr_setflags(&preparo.atributos,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // dup2 clears close-on-exec on the copies; the originals close at exec.
  posix_spawn_file_actions_addopen(&preparo.acoes, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&preparo.acoes, saida.escrita, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&preparo.acoes, erros.escrita, STDERR_FILENO);
  // Descriptors that a library opened without close-on-exec must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&preparo.acoes, 3);
  if (!opcoes.pasta.empty()) posix_spawn_file_actions_addchdir_np(&preparo.acoes, opcoes.pasta.c_str());

  std::string nome(programa);
  std::vector<char*> argv;
  argv.reserve(argumentos.size() + 2);
  argv.push_back(nome.data());
  for (const auto& a : argumentos)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int r = 0;
  {
    // Registered before anyone may look for orphans to reap: see filhos.hpp.
    auto& filhos = detalhe::filhos_esperados();
    std::lock_guard trava(filhos.mutex);
    r = ::posix_spawn(&pid, arquivo->c_str(), &preparo.acoes, &preparo.atributos, argv.data(), environ);
    if (r == 0) filhos.pids.insert(pid);
  }
  if (r != 0) {
    struct stat st {};
    return std::unexpected(
        FalhaDeProcesso{.numero = r, .arquivo_existe = ::stat(arquivo->c_str(), &st) == 0});
  }

  Processo processo(pid, std::exchange(saida.leitura, -1), std::exchange(erros.leitura, -1));
  return processo;
}

Processo::Processo(Processo&& outro) noexcept
    : pid_(std::exchange(outro.pid_, -1)),
      saida_(std::exchange(outro.saida_, -1)),
      erros_(std::exchange(outro.erros_, -1)) {}

Processo& Processo::operator=(Processo&& outro) noexcept {
  if (this != &outro) {
    if (pid_ > 0) (void)terminar();
    fechar_pipes();
    pid_ = std::exchange(outro.pid_, -1);
    saida_ = std::exchange(outro.saida_, -1);
    erros_ = std::exchange(outro.erros_, -1);
  }
  return *this;
}

Processo::~Processo() {
  fechar_pipes();
  if (pid_ > 0) (void)terminar();
}

int Processo::tomar_fd_da_saida() {
  return std::exchange(saida_, -1);
}

int Processo::tomar_fd_dos_erros() {
  return std::exchange(erros_, -1);
}

void Processo::fechar_pipes() {
  fechar(saida_);
  fechar(erros_);
}

std::expected<SaidaDoProcesso, FalhaDeProcesso> Processo::coletar(const LeitorDaSaida& ao_ler_saida,
                                                                  std::optional<Prazo> prazo) {
  SaidaDoProcesso resultado;
  char bloco[65536];
  while (!resultado.esgotado && (saida_ >= 0 || erros_ >= 0)) {
    pollfd fds[2] = {{saida_, POLLIN, 0}, {erros_, POLLIN, 0}};
    const int prontos = ::poll(fds, 2, ate_o_prazo(prazo));
    if (prontos < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FalhaDeProcesso{errno});
    }
    // Checked at every pass, not only when the pipes fall quiet: a child that writes without pause still
    // meets its deadline.
    resultado.esgotado = prazo && std::chrono::steady_clock::now() >= *prazo;
    if (prontos == 0 || resultado.esgotado) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      int& fd = i == 0 ? saida_ : erros_;
      std::string& destino = i == 0 ? resultado.saida : resultado.erros;
      const ssize_t n = ::read(fd, bloco, sizeof bloco);
      if (n > 0 && i == 0 && ao_ler_saida) {
        ao_ler_saida(std::string_view(bloco, static_cast<std::size_t>(n)));
      } else if (n > 0) {
        destino.append(bloco, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fechar(fd);
      }
    }
  }
  // Both pipes are closed (or the time is up); the child may still run.
  std::optional<Termino> termino;
  if (!resultado.esgotado && !prazo) {
    auto r = esperar();
    if (!r) return std::unexpected(r.error());
    termino = *r;
  }
  while (!resultado.esgotado && !termino) {
    auto r = esperar_por(std::chrono::milliseconds(ate_o_prazo(prazo)));
    if (!r) return std::unexpected(r.error());
    termino = *r;
    if (!termino) resultado.esgotado = std::chrono::steady_clock::now() >= *prazo;
  }
  if (resultado.esgotado) {
    auto r = terminar();
    if (!r) return std::unexpected(r.error());
    termino = *r;
  }
  resultado.termino = *termino;
  return resultado;
}

std::expected<Termino, FalhaDeProcesso> Processo::esperar() {
  fechar_pipes();
  if (pid_ <= 0) return std::unexpected(FalhaDeProcesso{ECHILD});
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      const int numero = errno;
      esquecer(std::exchange(pid_, -1));
      return std::unexpected(FalhaDeProcesso{numero});
    }
  }
  esquecer(std::exchange(pid_, -1));
  return termino_de(status);
}

std::expected<std::optional<Termino>, FalhaDeProcesso> Processo::esperar_por(
    std::chrono::milliseconds limite) {
  if (pid_ <= 0) return std::unexpected(FalhaDeProcesso{ECHILD});
  const auto fim = std::chrono::steady_clock::now() + limite;
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      esquecer(std::exchange(pid_, -1));
      fechar_pipes();
      return termino_de(status);
    }
    if (r < 0 && errno != EINTR) {
      const int numero = errno;
      esquecer(std::exchange(pid_, -1));
      return std::unexpected(FalhaDeProcesso{numero});
    }
    if (std::chrono::steady_clock::now() >= fim) return std::optional<Termino>();
    std::this_thread::sleep_for(kPasso);
  }
}

std::expected<Termino, FalhaDeProcesso> Processo::terminar(std::chrono::milliseconds graca) {
  if (pid_ <= 0) return std::unexpected(FalhaDeProcesso{ECHILD});
  // The child leads its own session, so its group id is its pid. Until it is reaped that id stays taken, so
  // both signals reach only this child's group.
  ::kill(-pid_, SIGTERM);
  const auto limite = std::chrono::steady_clock::now() + graca;
  while (std::chrono::steady_clock::now() < limite) {
    siginfo_t info{};
    // WNOWAIT: see the child end without reaping it.
    const int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid_) break;
    if (r < 0 && errno != EINTR) break;
    std::this_thread::sleep_for(kPasso);
  }
  // Members that outlived the child, or ignored SIGTERM.
  ::kill(-pid_, SIGKILL);
  return esperar();
}

std::expected<SaidaDoProcesso, FalhaDeProcesso> rodar_processo(std::string_view programa,
                                                               const std::vector<std::string>& argumentos,
                                                               const Processo::LeitorDaSaida& ao_ler_saida) {
  auto processo = Processo::iniciar(programa, argumentos);
  if (!processo) return std::unexpected(processo.error());
  return processo->coletar(ao_ler_saida);
}

}  // namespace cvl
