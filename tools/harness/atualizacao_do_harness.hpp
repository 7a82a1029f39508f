// The harness's updater: the built-in settings, replaced by the options
//   --atualizacao-feed URL     the manifest's address
//   --atualizacao-chave KEY    Base64 of the signing tool's public-key file
//   --atualizacao-ca FILE      a CA bundle to trust instead of the system's
//   --atualizacao-alvo PATH    the executable that an install replaces (none by default, so an install
//                              never goes over the harness itself)
// A restart writes {"reinicio":"<target path>"} as one line on stdout and ends the harness with 0 instead of
// executing the target.
#pragma once

#include <optional>
#include <string>

#include "cvl/atualizacao/atualizador.hpp"

// The service from argv; nothing, with the reason in `motivo`, for an unknown option or a missing value.
std::optional<cvl::atualizacao::ServicoDeAtualizacao> servico_do_harness(int argc, char** argv,
                                                                         std::string& motivo);
