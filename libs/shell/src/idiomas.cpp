// The reading of the user's preferred languages from the locale environment.
#include "cvl/shell/idiomas.hpp"

#include <algorithm>
#include <cstdlib>

namespace cvl::shell {

std::optional<std::string> ler_ambiente(const char* nome) {
  const char* valor = std::getenv(nome);
  if (valor == nullptr) return std::nullopt;
  return std::string(valor);
}

std::optional<std::string> etiqueta_de_idioma(std::string_view localidade) {
  // The encoding and modifier are dropped: "pt_BR.UTF-8@euro" becomes "pt_BR", which this function
  // turns into "pt-BR".
  std::string_view nome = localidade.substr(0, localidade.find_first_of(".@"));
  if (nome.empty() || nome == "C" || nome == "POSIX") return std::nullopt;
  std::string etiqueta;
  for (char c : nome) {
    bool letra = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '_' || c == '-') {
      etiqueta += '-';
    } else if (letra) {
      etiqueta += c;
    } else {
      return std::nullopt;
    }
  }
  // This check runs after the loop, so "_BR" and "pt_" are refused. `nome` is not empty at this
  // point, so `front` and `back` are valid.
  if (etiqueta.front() == '-' || etiqueta.back() == '-') return std::nullopt;
  return etiqueta;
}

std::vector<std::string> idiomas_preferidos(const LerAmbiente& ler) {
  // The locale that LC_MESSAGES resolves to; LANGUAGE is ignored when that is the "C" locale.
  std::optional<std::string> localidade;
  // LC_ALL overrides LC_MESSAGES, which overrides LANG. An empty value counts as unset.
  for (const char* nome : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto valor = ler(nome);
    if (valor && !valor->empty()) {
      localidade = std::move(valor);
      break;
    }
  }
  std::vector<std::string> idiomas;
  auto juntar = [&](std::string_view entrada) {
    auto etiqueta = etiqueta_de_idioma(entrada);
    if (etiqueta && std::find(idiomas.begin(), idiomas.end(), *etiqueta) == idiomas.end()) {
      idiomas.push_back(std::move(*etiqueta));
    }
  };
  // A locale that yields no tag (unset, C, POSIX or unreadable) is treated as the C locale, and
  // then LANGUAGE is skipped.
  bool localidade_c = !localidade || !etiqueta_de_idioma(*localidade);
  if (auto lista = ler("LANGUAGE"); lista && !lista->empty() && !localidade_c) {
    std::string_view resto = *lista;
    // Empty pieces between colons give no tag and are skipped. For example, LANGUAGE="fr:de" with
    // LANG="pt_BR.UTF-8" gives fr, de, pt-BR. The locale always comes last, and repeats are
    // dropped by `juntar`.
    while (!resto.empty()) {
      std::size_t fim = resto.find(':');
      juntar(resto.substr(0, fim));
      resto = fim == std::string_view::npos ? std::string_view() : resto.substr(fim + 1);
    }
  }
  if (localidade) juntar(*localidade);
  return idiomas;
}

}  // namespace cvl::shell
