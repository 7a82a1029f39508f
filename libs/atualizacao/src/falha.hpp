// The updater's failures: `update_failed` with the updater's own text as "message", which the program passes
// on to the user as it is. Internal to the library.
#pragma once

#include <expected>
#include <source_location>
#include <string>

#include "cvl/core/erro.hpp"

namespace cvl::atualizacao {

inline Erro erro_do_atualizador(std::string texto,
                                std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::update_failed, std::move(texto), onde);
}

inline std::unexpected<Erro> falha(std::string texto,
                                   std::source_location onde = std::source_location::current()) {
  return std::unexpected(erro_do_atualizador(std::move(texto), onde));
}

}  // namespace cvl::atualizacao
