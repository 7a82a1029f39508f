// The failure of the self-updater: its own text, which the program passes on to the user as it is.
#pragma once

#include <expected>
#include <string>

namespace cvl::atualizacao {

struct Falha {
  std::string texto;
  friend bool operator==(const Falha&, const Falha&) = default;
};

template <typename T>
using Tentativa = std::expected<T, Falha>;

inline std::unexpected<Falha> falha(std::string texto) {
  return std::unexpected(Falha{std::move(texto)});
}

}  // namespace cvl::atualizacao
