// The command dispatcher: the 19 command names of the window and the task that serves each.
//
// `despachar_comando` matches the call's name exactly against the table and starts the command as a detached
// task on the shell's runtime; it answers nothing itself. Any thread, any number of times.
#pragma once

#include <cstddef>
#include <string_view>

#include "cvl/relato/relato.hpp"
#include "cvl/shell/invocacao.hpp"

namespace cvl::desktop {

struct Comando {
  std::string_view nome;
  shell::CorpoDeComando corpo;
};

// The command named exactly `nome`, or null.
const Comando* achar_comando(std::string_view nome);

// Reports of the window that may wait for the one worker of `registrar_erro`: as many as the queue keeps,
// since the queue would drop any older ones as soon as these were stored.
inline constexpr std::size_t kRelatosEmEspera = relato::kMaximoDeRelatos;

// True when the call became a command task (which will answer it); false when no command bears its name,
// after which the shell answers "Command <name> not found". A command that finds the shared runtime at its
// bounds is answered with `invalid_argument` and the runtime's busy message (`shell::kOcupado`).
//
// Reports of the window run on a worker of their own, one at a time, so a burst of them holds no more than
// one thread; they wait for it in a line of `kRelatosEmEspera`, and a report that finds the line full pushes
// out the oldest one waiting, which is answered (null, or its argument error) without being stored.
bool despachar_comando(shell::Invocacao invocacao);

}  // namespace cvl::desktop
