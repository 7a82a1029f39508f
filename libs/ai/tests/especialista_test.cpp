/*
 * Tests for the specialist system prompt. The exact text is pinned by its length and FNV-1a hash,
 * and its two parts keep their own line ends. prompt_do_documento takes the prompt out of a
 * document, honouring an optional marker, and appends the chart convention.
 */
#include "cvl/ai/especialista.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "cvl/core/fnv.hpp"

namespace cvl::ai {
namespace {

// Counts occurrences, overlapping ones included, because each search restarts one byte after the
// previous hit.
std::size_t contar(std::string_view s, std::string_view parte) {
  std::size_t n = 0;
  for (auto p = s.find(parte); p != std::string_view::npos; p = s.find(parte, p + 1))
    ++n;
  return n;
}

TEST(PromptDoEspecialista, IsExactlyTheStoredText) {
  const std::string prompt = prompt_do_especialista();
  EXPECT_EQ(prompt.size(), 3536u);
  // Any edit to the stored prompt changes both size and hash. The hash is printed in hex on
  // failure, so the expected value can be updated.
  EXPECT_EQ(fnv1a_64(prompt), 0x106ee541a18b1ee4ull) << std::hex << fnv1a_64(prompt);
  EXPECT_TRUE(prompt.starts_with("Voce e um especialista"));
  EXPECT_TRUE(prompt.ends_with("nao substituto."));
  EXPECT_EQ(prompt, prompt_do_especialista());
}

TEST(PromptDoEspecialista, KeepsEachPartsLineEnds) {
  const std::string prompt = prompt_do_especialista();
  // A blank line joins the two parts, so juncao + 2 skips its two LF bytes to reach the chart
  // convention.
  const auto juncao = prompt.find("\n\nEsta ferramenta desenha graficos.");
  ASSERT_NE(juncao, std::string::npos);
  const std::string_view especialista = std::string_view(prompt).substr(0, juncao);
  const std::string_view convencao = std::string_view(prompt).substr(juncao + 2);
  // 50 lines, 49 line ends, all CR LF; the convention's 10 lines end in LF, the last in none.
  EXPECT_EQ(contar(especialista, "\r\n"), 49u);
  EXPECT_EQ(contar(especialista, "\n"), 49u);
  EXPECT_FALSE(especialista.ends_with("\r"));
  EXPECT_EQ(contar(convencao, "\n"), 9u);
  EXPECT_EQ(contar(convencao, "\r"), 0u);
  EXPECT_NE(
      convencao.find(
          "\n```chart\n{\"tipo\":\"barra\",\"titulo\":\"Coletas por dia\",\"rotulos\":[\"seg\",\"ter\"],"
          "\"series\":[{\"nome\":\"Coletado\",\"valores\":[3,5]}]}\n```\n"),
      std::string_view::npos);
  // The marker recognised by prompt_do_documento never appears in the built prompt.
  EXPECT_EQ(contar(prompt, kMarcaDoPrompt), 0u);
}

TEST(PromptDoEspecialista, TakesTheWholeDocumentWithoutTheMarker) {
  // Without the marker the whole document is taken, with surrounding white space trimmed. With a
  // marker, only the text after the first marker line is taken, and a later marker stays as text.
  // In both cases the chart convention is joined after two LF bytes.
  EXPECT_EQ(prompt_do_documento("\r\n  # Titulo\r\ncorpo \t\r\n"),
            "# Titulo\r\ncorpo\n\n" + convencao_dos_graficos());
  EXPECT_EQ(prompt_do_documento("antes\r\n<!-- PROMPT -->\r\n\r\nA\r\n<!-- PROMPT -->B\r\n"),
            "A\r\n<!-- PROMPT -->B\n\n" + convencao_dos_graficos());
  EXPECT_TRUE(documento_do_especialista().find("\r\n\r\n<!-- PROMPT -->\r\n\r\nVoce e") != std::string::npos);
}

}  // namespace
}  // namespace cvl::ai
