// The command dispatcher: the 19 command names of the window and the task that serves each.
//
// `despachar_comando` matches the call's name exactly against the table and starts the command as a detached
// task on the shell's runtime; it answers nothing itself. Any thread, any number of times.
#pragma once

#include <span>
#include <string_view>

#include "cvl/shell/invocacao.hpp"

namespace cvl::desktop {

struct Comando {
  std::string_view nome;
  shell::CorpoDeComando corpo;
};

// Every command, grouped by the length of its name.
std::span<const Comando> tabela_de_comandos();

// The command named exactly `nome`, or null.
const Comando* achar_comando(std::string_view nome);

// True when the call became a command task (which will answer it); false when no command bears its name,
// after which the shell answers "Command <name> not found".
bool despachar_comando(shell::Invocacao invocacao);

}  // namespace cvl::desktop
