// The anonymiser: reports leave the machine, so their free texts lose e-mail addresses, file paths,
// package-registry paths, application package ids and database file names, each replaced by a fixed
// marker ("<email>", "<caminho>", "<cargo>/", "<pacote>", "<banco>") that keeps a following line and column,
// and are cut at 500 characters. Everything else, separators and white space included, passes unchanged.
// Pure functions of their input, linear in its length; safe on any thread, a panicking one included.
#pragma once

#include <string>
#include <string_view>

namespace cvl::relato {

// Longest anonymised text, in characters (code points); a longer one is cut and ends in "…".
inline constexpr std::size_t kMaximoDeCaracteres = 500;

// Rewrites every token of `texto` (the runs between white space and the separators "'`()[]{}<>,;=) with
// `anonimizar_palavra` and caps the result. Ill-formed UTF-8 is read as U+FFFD.
std::string anonimizar(std::string_view texto);

// Rewrites one token (no separators inside).
std::string anonimizar_palavra(std::string_view palavra);

}  // namespace cvl::relato
