// Which assistants are usable: installed or not, the state of their account link, the install lines to
// show; and the login command that links an account.
//
// Nothing is kept: every listing loads the catalogue, looks every program up and runs every account check
// again; the identification a check reports is handed on and never stored. No shared state, no lock; the
// checks and the login block the calling thread, each for a bounded time.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/ai/assistente.hpp"
#include "cvl/ai/executor.hpp"
#include "cvl/core/erro.hpp"

namespace cvl::ai {

// An account check that has not ended by then is ended with its group, and the state is unknown.
inline constexpr std::chrono::milliseconds kLimiteDaVerificacao = std::chrono::seconds(15);
// A login that has not ended by then is ended with its group.
inline constexpr std::chrono::milliseconds kLimiteDoLogin = std::chrono::minutes(10);

// The account link of one assistant.
struct Vinculo {
  enum class Estado { vinculada, ausente, desconhecido };
  Estado estado = Estado::desconhecido;
  std::optional<std::string> identificacao;  // vinculada only: the account's e-mail as the check said it

  friend bool operator==(const Vinculo&, const Vinculo&) = default;
};

struct SituacaoDoAssistente {
  std::string id;
  std::string nome;
  std::string icone;
  bool instalado = false;
  Vinculo vinculo;
  std::vector<std::string> instalacao;
};

// What an account check's run says: a non-zero exit is ausente; exit 0 with one JSON value (white space
// around it only) whose "loggedIn" is true is vinculada (with "email" when it is a text), false is ausente;
// anything else, or a check that ran out of time, is desconhecido.
Vinculo vinculo_da_verificacao(const SaidaCurta& saida);

// The account check of `entrada`, whose program is `programa` (none: not installed); desconhecido, without
// running it, when it lies in a folder that others may write (`exigir_pasta_segura`).
Vinculo verificar_vinculo(const Assistente& entrada, const std::optional<std::string>& programa);

// The install lines this system shows: the entry's linux list when it has one, else its common list.
std::vector<std::string> linhas_de_instalacao(const Instalacao& instalacao);

// One element per catalogue entry, in catalogue order.
std::vector<SituacaoDoAssistente> listar_assistentes(const std::vector<Assistente>& catalogo);

// {"id","nome","icone","instalado","vinculo":{"estado"[,"identificacao"]},"instalacao"}.
nlohmann::ordered_json json_da_situacao(const SituacaoDoAssistente& situacao);

// Runs the login of the entry `id`: invalid_argument for an unknown id (detail assistente) or an entry
// without a login (message "este assistente nao declara login"); assistant_failed when its program is not
// found (detail assistente = the comando) or cannot start. Its exit code and output are not judged.
Resultado<void> conectar_assistente(const std::vector<Assistente>& catalogo, std::string_view id);

}  // namespace cvl::ai
