// The release manifest of the update feed, a JSON object:
//   {"version": "0.2.0", "notes": "optional text",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"},
//                  "linux-aarch64": {...}}}
// Other keys are ignored. Plain values; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cvl/atualizacao/falha.hpp"
#include "cvl/atualizacao/versao_semantica.hpp"

namespace cvl::atualizacao {

struct PacoteDoManifesto {
  std::string url;
  std::string assinatura;  // Base64 of the signature file
};

struct Manifesto {
  std::string versao;  // as the feed wrote it
  Versao versao_lida;
  std::optional<std::string> notas;
  std::map<std::string, PacoteDoManifesto, std::less<>> plataformas;
};

// This build's platform name in the manifest: "linux-x86_64" or "linux-aarch64".
std::string_view plataforma_atual();

Tentativa<Manifesto> ler_manifesto(std::string_view texto);

}  // namespace cvl::atualizacao
