// Child processes: start a program with an argument vector, never through a shell, and collect what it says.
//
// The child gets stdin from /dev/null, stdout and stderr through close-on-exec pipes, its own session (and so
// its own process group) and default signal dispositions with an empty signal mask; it inherits the
// environment and the working folder. A bare program name is looked up on PATH by hand, never in the current
// folder. Nothing here is shared: a `Processo` belongs to one thread at a time, and separate children may be
// run from any number of threads at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvl {

// Why a child could not be started or waited for.
struct FalhaDeProcesso {
  int numero = 0;  // errno
  // The program's file was there when the start failed: an ENOENT then means a missing interpreter or
  // loader, not a missing program.
  bool arquivo_existe = false;
  // The file does not exist (ENOENT, ENOTDIR), as opposed to one that exists and cannot be started.
  bool nao_encontrado() const;
  // "No such file or directory (os error 2)".
  std::string texto() const;

  friend bool operator==(const FalhaDeProcesso&, const FalhaDeProcesso&) = default;
};

// How a child ended.
struct Termino {
  int codigo = -1;  // the exit code, -1 when a signal ended it
  int sinal = 0;    // the signal that ended it, 0 when it exited
  bool sucesso() const { return sinal == 0 && codigo == 0; }

  friend bool operator==(const Termino&, const Termino&) = default;
};

// A child that ran to its end: how it ended and everything it wrote.
struct SaidaDoProcesso {
  Termino termino;
  std::string saida;  // stdout bytes
  std::string erros;  // stderr bytes
  // The deadline of `coletar` passed first: the child's process group was ended (`terminar`), and `saida`
  // and `erros` hold what came before.
  bool esgotado = false;
};

// The file that `programa` names: itself when it holds a "/", otherwise the first executable regular file of
// that name in a PATH folder (empty and relative PATH entries are skipped). ENOENT when there is none.
std::expected<std::string, FalhaDeProcesso> localizar_programa(std::string_view programa);

// What a child gets beyond its program and arguments.
struct OpcoesDeInicio {
  // The child's working folder; empty: the caller's.
  std::string pasta;
};

// A started child with its two pipes. Move-only; the destructor of one that was not waited for terminates it
// and reaps it, so no child outlives its owner unnoticed.
class Processo {
 public:
  // `argumentos` are the arguments after the program name (argv[0] is `programa` as given).
  static std::expected<Processo, FalhaDeProcesso> iniciar(std::string_view programa,
                                                          const std::vector<std::string>& argumentos,
                                                          const OpcoesDeInicio& opcoes = {});

  Processo(Processo&& outro) noexcept;
  Processo& operator=(Processo&& outro) noexcept;
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;
  ~Processo();

  pid_t pid() const { return pid_; }

  // The read ends of the pipes, for a caller that reads as the child writes (-1 once closed). The caller must
  // keep both drained, or a child that fills one pipe blocks.
  int fd_da_saida() const { return saida_; }
  int fd_dos_erros() const { return erros_; }

  // Hands a read end over: the caller owns it from then on and closes it; -1 when it is gone already. For a
  // reader on another thread, whose descriptor must stay open while somebody else ends the child.
  int tomar_fd_da_saida();
  int tomar_fd_dos_erros();

  // True once the child was reaped: it is never signalled again.
  bool encerrado() const { return pid_ <= 0; }

  // Reads both pipes together until both close, closes them, then waits for the child. With `ao_ler_saida`,
  // each piece of stdout goes to it as it arrives, on this thread, instead of into the result's `saida`.
  // With `prazo`, a child whose pipes are still open, or that still runs, once it has passed has its whole
  // process group ended (`terminar`), and the result says `esgotado`.
  using LeitorDaSaida = std::function<void(std::string_view)>;
  using Prazo = std::chrono::steady_clock::time_point;
  std::expected<SaidaDoProcesso, FalhaDeProcesso> coletar(const LeitorDaSaida& ao_ler_saida = {},
                                                          std::optional<Prazo> prazo = std::nullopt);

  // Closes what is left of the pipes and waits for this child only.
  std::expected<Termino, FalhaDeProcesso> esperar();

  // Waits at most `limite` for the child to end and reaps it; nothing while it still runs.
  std::expected<std::optional<Termino>, FalhaDeProcesso> esperar_por(std::chrono::milliseconds limite);

  // SIGTERM to the child's process group; once the child has ended, or `graca` has passed, SIGKILL to what is
  // left of the group (the child is reaped only then, so its group id cannot have been reused); reaps it.
  std::expected<Termino, FalhaDeProcesso> terminar(std::chrono::milliseconds graca = std::chrono::seconds(2));

 private:
  Processo(pid_t pid, int saida, int erros) : pid_(pid), saida_(saida), erros_(erros) {}
  void fechar_pipes();

  pid_t pid_ = -1;  // -1 once reaped
  int saida_ = -1;
  int erros_ = -1;
};

// Starts `programa`, drains both pipes and waits: `iniciar` then `coletar`.
std::expected<SaidaDoProcesso, FalhaDeProcesso> rodar_processo(
    std::string_view programa, const std::vector<std::string>& argumentos,
    const Processo::LeitorDaSaida& ao_ler_saida = {});

}  // namespace cvl
