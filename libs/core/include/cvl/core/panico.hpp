// Panics: the program's answer to a broken invariant or a poisoned lock.
//
// `panico` runs the process-wide panic hook on the calling thread and then throws a `Panico`, which is not a
// `std::exception`, so that ordinary handlers do not swallow it. The edges of tasks, threads and C callbacks
// catch everything: a `Panico` ends that task or thread quietly (its hook has already run), and any other
// exception is first handed to the hook with `relatar_excecao`.
//
// The hook slot is process-wide and may be read and replaced from any thread; the hook itself runs on the
// panicking thread and must be thread-safe. Only one hook is installed at a time; a hook that wants to chain
// keeps the one it replaced (`trocar_gancho_de_panico` hands it back).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace cvl {

// What a hook learns of a panic.
struct InfoDePanico {
  std::string_view mensagem;
  // "<file>:<line>" of the panicking line, as `origem` of an `Erro` reads.
  std::string_view local;
};

using GanchoDePanico = std::function<void(const InfoDePanico&)>;

// The hook that runs when no other is installed: one line on standard error naming the thread, the place and
// the message.
void gancho_padrao(const InfoDePanico& info);

// Installs `novo` (an empty function restores the default) and returns the hook it replaced; the default hook
// comes back as a callable too, so a chaining hook can always call what it got.
GanchoDePanico trocar_gancho_de_panico(GanchoDePanico novo);

// The exception a panic throws. Deliberately not derived from std::exception.
class Panico {
 public:
  Panico(std::string mensagem, std::string local)
      : mensagem_(std::move(mensagem)), local_(std::move(local)) {}
  const std::string& mensagem() const { return mensagem_; }
  const std::string& local() const { return local_; }

 private:
  std::string mensagem_;
  std::string local_;
};

// Runs the hook with `mensagem` and the caller's place, then throws `Panico`.
[[noreturn]] void panico(std::string mensagem, std::source_location onde = std::source_location::current());

// For an edge that caught something: a `Panico` is returned as its message (the hook already ran); any other
// exception is described, handed to the hook as a panic at `onde`, and its description returned.
std::string relatar_excecao(std::exception_ptr excecao,
                            std::source_location onde = std::source_location::current());

// Runs `corpo` and catches everything, as every task and thread edge must; returns the panic text when it did
// not end normally.
template <typename F>
std::optional<std::string> rodar_protegido(F&& corpo,
                                           std::source_location onde = std::source_location::current()) {
  try {
    std::forward<F>(corpo)();
    return std::nullopt;
  } catch (...) {
    return relatar_excecao(std::current_exception(), onde);
  }
}

}  // namespace cvl
