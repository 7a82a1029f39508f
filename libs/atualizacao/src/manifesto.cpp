// The reader of the feed's release manifest.
#include "cvl/atualizacao/manifesto.hpp"

#include "cvl/core/json.hpp"
#include "falha.hpp"

namespace cvl::atualizacao {

// Chosen at compile time from the target architecture. The result is the key looked up in the
// manifest's "platforms" object, so any other architecture finds no package there.
std::string_view plataforma_atual() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-desconhecida";
#endif
}

Resultado<Manifesto> ler_manifesto(std::string_view texto) {
  // No failure quotes the manifest: what it says is the feed's, not ours to repeat.
  const auto lido = ler_json(texto);
  // Too deep nesting gets its own text. Any other parse failure, and a top level that is not an
  // object, share the generic text below.
  if (!lido && lido.error().tipo == FalhaDoJson::Tipo::aninhamento) {
    return falha("o manifesto de atualizacao aninha mais de " + std::to_string(kProfundidadeMaximaDoJson) +
                 " niveis");
  }
  if (!lido || !lido->is_object()) return falha("o manifesto de atualizacao nao e um objeto JSON");
  const nlohmann::json& json = *lido;
  Manifesto m;
  auto versao = json.find("version");
  if (versao == json.end() || !versao->is_string()) {
    return falha("o manifesto de atualizacao nao tem \"version\" (texto)");
  }
  m.versao = versao->get<std::string>();
  auto lida = ler_versao(m.versao);
  if (!lida) return falha("a versao do manifesto de atualizacao nao e uma versao semantica");
  m.versao_lida = std::move(*lida);
  // "notes" may be absent or null, which leaves m.notas empty; any other non-text value fails.
  if (auto notas = json.find("notes"); notas != json.end() && !notas->is_null()) {
    if (!notas->is_string()) return falha("\"notes\" do manifesto de atualizacao nao e texto");
    m.notas = notas->get<std::string>();
  }
  auto plataformas = json.find("platforms");
  if (plataformas == json.end() || !plataformas->is_object()) {
    return falha("o manifesto de atualizacao nao tem \"platforms\" (objeto)");
  }
  // Every entry must be an object with text "url" and "signature", including entries for other
  // platforms, so one bad entry rejects the whole manifest. URLs are not checked here; procurar
  // checks the one it picks.
  for (const auto& [nome, entrada] : plataformas->items()) {
    auto url = entrada.is_object() ? entrada.find("url") : entrada.end();
    auto assinatura = entrada.is_object() ? entrada.find("signature") : entrada.end();
    if (!entrada.is_object() || url == entrada.end() || !url->is_string() || assinatura == entrada.end() ||
        !assinatura->is_string()) {
      return falha("uma plataforma do manifesto de atualizacao precisa de \"url\" e \"signature\"");
    }
    m.plataformas.emplace(nome, PacoteDoManifesto{url->get<std::string>(), assinatura->get<std::string>()});
  }
  return m;
}

}  // namespace cvl::atualizacao
