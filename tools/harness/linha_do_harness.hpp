// One input line of the harness read as a call: a JSON object with "id" and a text "cmd", read with the
// nesting limit of outside JSON. A pure function; any thread.
#pragma once

#include <optional>
#include <string>

#include "cvl/shell/invocacao.hpp"

// One input line: the call, or why it cannot run, with its id when that much of the line could be read.
// NOLINTNEXTLINE(bugprone-exception-escape): its implicit destructor runs Json's, whose teardown may allocate
struct LinhaLida {
  cvl::shell::Json chamada;
  std::optional<cvl::shell::Json> id;
  std::optional<std::string> falha;
};

LinhaLida ler_linha(const std::string& linha);
