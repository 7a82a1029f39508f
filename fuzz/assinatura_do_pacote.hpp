// The signing key and the package of the updater's test fixtures (libs/atualizacao/tests/fixtures), for the
// targets that read signatures: of all the signatures they read, only the fixture's own may pass the check.
#pragma once

#include <span>
#include <string_view>

#include "alvo.hpp"
#include "cvl/atualizacao/assinatura.hpp"

namespace cvl::fuzz {

// chave.pub, as the settings carry it (the Base64 of the file's text).
inline constexpr std::string_view kChavePublicaBase64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjE1ODg4RjgxQTg4RUEyNApSV1FrNm9nYStJaFk4VHkz"
    "SXNQWDZ5WTY4cUc3M2RjaUhSOWY4MlB2OGJtVEt6QTFZWEU5U2Zqbwo=";
// pacote.bin, and the trusted comment of its signature pacote.bin.minisig.
inline constexpr std::string_view kPacote = "Corvalen 1.2.3 para linux-x86_64\n";
inline constexpr std::string_view kComentarioDoPacote = "timestamp:1765000000 version:1.2.3";

// Checks `assinatura` over the package with the fixture's key, as an install does before the rename.
inline void conferir_assinatura(const atualizacao::Assinatura& assinatura) {
  static const auto chave = atualizacao::ler_chave_publica(kChavePublicaBase64);
  exigir(chave.has_value(), "a chave das fixtures");
  atualizacao::Resumo resumo;
  resumo.acrescentar(std::span(reinterpret_cast<const std::uint8_t*>(kPacote.data()), kPacote.size()));
  const auto hash = resumo.concluir();
  if (atualizacao::verificar(*chave, assinatura, hash)) {
    exigir(assinatura.comentario_confiavel == kComentarioDoPacote, "so a assinatura do pacote passa");
  }
}

}  // namespace cvl::fuzz
