// Semantic versions (MAJOR.MINOR.PATCH[-PRE-RELEASE][+BUILD]) and their precedence: numbers compare as
// numbers, a pre-release ranks below its release, pre-release fields compare one by one (numeric below
// alphanumeric, a shorter list first when all else is equal), and build metadata is ignored. Plain values;
// any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvl::atualizacao {

struct Versao {
  std::uint64_t maior = 0;
  std::uint64_t menor = 0;
  std::uint64_t correcao = 0;
  std::vector<std::string> pre_lancamento;  // the dot-separated fields after "-"
  std::string construcao;                   // after "+"; no part of the order

  // Precedence only: two versions that differ only in build metadata are equivalent.
  friend std::strong_ordering operator<=>(const Versao& a, const Versao& b);
  friend bool operator==(const Versao& a, const Versao& b) { return (a <=> b) == 0; }
};

// The version written in `texto`, strictly: no "v", no blanks, no leading zeros in numbers; nothing
// otherwise.
std::optional<Versao> ler_versao(std::string_view texto);

}  // namespace cvl::atualizacao
