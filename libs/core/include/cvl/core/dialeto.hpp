// Recognises, in a statement that SQLite refused, the row-limit form "SELECT TOP n" of other SQL dialects,
// and builds the same statement with LIMIT. A pure function; may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cvl {

// A statement found to use TOP. `sugestao` is the statement rewritten with LIMIT, when a count of rows
// followed TOP; without digits there is no suggestion.
struct DialetoTop {
  std::optional<std::string> sugestao;

  friend bool operator==(const DialetoTop&, const DialetoTop&) = default;
};

// Nothing when `texto` is no TOP statement: after leading white space it must begin with "select" (ASCII
// letters in any case), then optional white space, "top" and one white space character.
std::optional<DialetoTop> verificar_dialeto(std::string_view texto);

}  // namespace cvl
