// The user's preferred languages, read from the locale environment the way the C library reads it, in the
// form a web page expects ("pt-BR", "en").
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvl::shell {

// Reads one environment variable; none when it is unset.
using LerAmbiente = std::function<std::optional<std::string>(const char* nome)>;

// The process's own environment.
std::optional<std::string> ler_ambiente(const char* nome);

// The entries of `LANGUAGE` (a colon-separated list; ignored when the locale is "C" or "POSIX"), then the
// locale itself: the first set of `LC_ALL`, `LC_MESSAGES` and `LANG`. Each entry loses its ".codeset" and
// "@modifier", "_" becomes "-", and "C", "POSIX" and repeats are left out. Empty when nothing names a
// language.
std::vector<std::string> idiomas_preferidos(const LerAmbiente& ler = ler_ambiente);

// One locale name as a language tag: "pt_BR.UTF-8" -> "pt-BR"; none for "C", "POSIX" or a name that is not
// letters, digits and "_"/"-".
std::optional<std::string> etiqueta_de_idioma(std::string_view localidade);

}  // namespace cvl::shell
