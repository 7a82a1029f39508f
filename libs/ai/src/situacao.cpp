// Whether each assistant is installed and linked to an account, and what to show when it is not.
#include "cvl/ai/situacao.hpp"

#include "cvl/core/json.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::ai {

// A timeout, output that is not a JSON object, or a missing or non-boolean loggedIn gives a
// default Vinculo. A nonzero exit or loggedIn false gives ausente. For example,
// {"loggedIn":true,"email":5} gives vinculada with no identification, because email must be a
// string.
Vinculo vinculo_da_verificacao(const SaidaCurta& saida) {
  using Estado = Vinculo::Estado;
  if (saida.esgotado) return Vinculo{};
  if (saida.codigo != 0) return Vinculo{.estado = Estado::ausente, .identificacao = std::nullopt};
  // The output is trimmed first, so surrounding whitespace or a trailing newline does not spoil
  // the parse.
  const auto lido = ler_json(aparar(saida.saida));
  if (!lido || !lido->is_object()) return Vinculo{};
  const nlohmann::json& valor = *lido;
  auto logado = valor.find("loggedIn");
  if (logado == valor.end() || !logado->is_boolean()) return Vinculo{};
  if (!logado->get<bool>()) return Vinculo{.estado = Estado::ausente, .identificacao = std::nullopt};
  Vinculo vinculo{.estado = Estado::vinculada, .identificacao = std::nullopt};
  auto email = valor.find("email");
  if (email != valor.end() && email->is_string()) vinculo.identificacao = email->get<std::string>();
  return vinculo;
}

Vinculo verificar_vinculo(const Assistente& entrada, const std::optional<std::string>& programa) {
  // A missing program or an empty check command leaves the default Vinculo without running
  // anything. The same happens when the check cannot be started or collected.
  if (!programa || entrada.verificacao.empty()) return Vinculo{};
  // A program that another user may have put in place is not run, not even to ask about its account.
  if (!exigir_pasta_segura(*programa)) return Vinculo{};
  auto saida = executar_e_esperar(*programa, entrada.verificacao, kLimiteDaVerificacao);
  if (!saida) return Vinculo{};
  return vinculo_da_verificacao(*saida);
}

std::vector<std::string> linhas_de_instalacao(const Instalacao& instalacao) {
  // Linux-specific lines take precedence; an empty list falls back to the lines for all systems.
  return instalacao.linux.empty() ? instalacao.todos : instalacao.linux;
}

std::vector<SituacaoDoAssistente> listar_assistentes(const std::vector<Assistente>& catalogo) {
  std::vector<SituacaoDoAssistente> lista;
  lista.reserve(catalogo.size());
  // The check for each installed assistant runs here one after another, each bounded by
  // kLimiteDaVerificacao. The listing therefore grows slower as more assistants are installed.
  for (const auto& entrada : catalogo) {
    const auto programa = localizar_executavel(entrada.comando);
    lista.push_back(SituacaoDoAssistente{.id = entrada.id,
                                         .nome = entrada.nome,
                                         .icone = entrada.icone,
                                         .instalado = programa.has_value(),
                                         .vinculo = verificar_vinculo(entrada, programa),
                                         .instalacao = linhas_de_instalacao(entrada.instalacao)});
  }
  return lista;
}

nlohmann::ordered_json json_da_situacao(const SituacaoDoAssistente& situacao) {
  using Estado = Vinculo::Estado;
  nlohmann::ordered_json vinculo;
  // Only vinculada carries an identificacao key, set to null when no email is known. The other
  // states carry only estado. ordered_json keeps the keys in the order they are inserted.
  switch (situacao.vinculo.estado) {
    case Estado::vinculada:
      vinculo["estado"] = "vinculada";
      vinculo["identificacao"] =
          situacao.vinculo.identificacao ? nlohmann::ordered_json(*situacao.vinculo.identificacao) : nullptr;
      break;
    case Estado::ausente:
      vinculo["estado"] = "ausente";
      break;
    case Estado::desconhecido:
      vinculo["estado"] = "desconhecido";
      break;
  }
  return nlohmann::ordered_json{{"id", situacao.id},
                                {"nome", situacao.nome},
                                {"icone", situacao.icone},
                                {"instalado", situacao.instalado},
                                {"vinculo", std::move(vinculo)},
                                {"instalacao", situacao.instalacao}};
}

Resultado<void> conectar_assistente(const std::vector<Assistente>& catalogo, std::string_view id) {
  const auto entrada = CVL_TRY(achar_assistente(catalogo, id));
  // An assistant without a login command is refused before its program is looked up.
  if (entrada.login.empty()) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument)
                               .com_detalhe("message", "este assistente nao declara login"));
  }
  const auto programa = CVL_TRY(programa_do_assistente(entrada.comando));
  (void)CVL_TRY(executar_e_esperar(programa, entrada.login, kLimiteDoLogin));
  return {};
}

}  // namespace cvl::ai
