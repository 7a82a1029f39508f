// Building the command texts that the device's shell reads.
//
// Every value from outside (package, device path, temporary path) enters a command text only through
// `palavra`, which makes it one single-quoted shell word; a text that starts an inner `sh -c` is itself
// quoted once more as the argument of that shell.
#pragma once

#include <string>
#include <string_view>

#include "cvl/core/erro.hpp"

namespace cvl::device {

// `valor` as one single-quoted shell word ("'" becomes "'\''"). `invalid_argument` for a value holding NUL.
Resultado<std::string> palavra(std::string_view valor);

// A device path as one shell word: like `palavra`, with "./" before a relative path that begins with "-", so
// no tool reads it as an option.
Resultado<std::string> palavra_de_caminho(std::string_view caminho);

// "run-as '<pacote>' sh -c '<script>'": `script` run by an inner shell as the application's user.
Resultado<std::string> como_aplicativo_em_shell(std::string_view pacote, std::string_view script);

}  // namespace cvl::device
