// The harness's report store settings: the built-in ones, replaced by the options
//   --relatos-projeto P      the project
//   --relatos-chave K        the web API key
//   --relatos-cadastro URL   the sign-up service's base address
//   --relatos-token URL      the token service's base address
//   --relatos-documentos URL the document service's base address
// With all five known the sender runs as in the program; the queue is registered in any case.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cvl/relato/configuracao_da_loja.hpp"

// Takes the options above (each with its value) out of argv; every other argument stays in `resto`, argv[0]
// first, then a null. Nothing, with the reason in `motivo`, for an option without its value.
std::optional<cvl::relato::ConfiguracaoDaLoja> relatos_do_harness(int argc, char** argv,
                                                                  std::vector<char*>& resto,
                                                                  std::string& motivo);
