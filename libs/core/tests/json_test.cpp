/*
 * Tests the guarded JSON reader. aninhamento_excessivo scans raw text for bracket and brace depth
 * beyond kProfundidadeMaximaDoJson and ignores string contents, escaped quotes included. ler_json
 * refuses such text before parsing, describes syntax failures without quoting the input, and
 * passes a parser callback through to the parser.
 */
#include "cvl/core/json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cvl {
namespace {

// Wraps dentro in niveis matching brackets; aninhado(2) gives "[[0]]".
std::string aninhado(std::size_t niveis, std::string_view dentro = "0") {
  return std::string(niveis, '[') + std::string(dentro) + std::string(niveis, ']');
}

TEST(AninhamentoExcessivo, ContaSoColchetesEChavesForaDeTextos) {
  struct Caso {
    std::string texto;
    std::optional<std::size_t> esperado;
  };
  // Each expected value is the byte index of the opening that first takes depth past the limit L.
  // In aninhado(L + 1) that is index L; under the brace at index 0, the L-th bracket, at 5 + L -
  // 1, already makes depth L + 1. Brackets inside strings, after an escaped quote, or a run of
  // unmatched closers in front do not trigger it.
  const Caso casos[] = {
      {aninhado(kProfundidadeMaximaDoJson), std::nullopt},
      {aninhado(kProfundidadeMaximaDoJson + 1), kProfundidadeMaximaDoJson},
      {"{\"a\":" + aninhado(kProfundidadeMaximaDoJson) + "}", 5 + kProfundidadeMaximaDoJson - 1},
      {"\"" + std::string(1000, '[') + "\"", std::nullopt},
      {"[\"\\\"" + std::string(1000, '{') + "\"]", std::nullopt},
      {std::string(1000, ']') + aninhado(3), std::nullopt},
  };
  for (const auto& c : casos)
    EXPECT_EQ(aninhamento_excessivo(c.texto), c.esperado) << c.texto.substr(0, 40);
}

TEST(LerJson, RecusaOFundoDemaisAntesDeConstruirQualquerCoisa) {
  // 50 000 levels: a dump of such a value would recurse past the stack.
  const auto fundo = ler_json(R"({"a":)" + aninhado(50000) + "}");
  ASSERT_FALSE(fundo);
  EXPECT_EQ(fundo.error().tipo, FalhaDoJson::Tipo::aninhamento);
  // With the limit of 127 given in the text, the brace at 0 and the five bytes of {"a": put the
  // offending bracket at 5 + 127 - 1 = 131.
  EXPECT_EQ(descrever(fundo.error()), "aninhamento acima de 127 niveis no byte 131");

  const auto raso = ler_json<nlohmann::ordered_json>(aninhado(kProfundidadeMaximaDoJson));
  ASSERT_TRUE(raso);
  // L openers, L closers and the 0 dump to 2L + 1 characters, so a value exactly at the limit is
  // read and written back whole.
  EXPECT_EQ(raso->dump().size(), 2 * kProfundidadeMaximaDoJson + 1);
}

TEST(LerJson, UmErroDeSintaxeSoSeDescreveSemCitarOTexto) {
  const auto cortado = ler_json(R"({"token":"segredo-1)");
  ASSERT_FALSE(cortado);
  EXPECT_EQ(cortado.error().tipo, FalhaDoJson::Tipo::sintaxe);
  EXPECT_EQ(descrever(cortado.error()).find("segredo"), std::string::npos) << descrever(cortado.error());
  // The reader's own text quotes what it read: it is only for the peer that sent it.
  EXPECT_NE(cortado.error().do_leitor.find("segredo"), std::string::npos);
  EXPECT_FALSE(cortado.error().do_leitor.starts_with("[json.exception"));

  // Empty input, trailing text, a number too large for a double, a byte that is never valid UTF-8
  // and a raw newline inside a string are each refused.
  for (const char* texto : {"", "{} a", "1e400", "\"\xff\"", "{\"a\":\"\n\"}"}) {
    EXPECT_FALSE(ler_json(texto)) << texto;
  }
  // White space around the value is accepted.
  EXPECT_EQ(ler_json(" {\"a\":[1]}\n"), nlohmann::json::parse(R"({"a":[1]})"));
}

TEST(LerJson, OVigiaVeAsChavesEnquantoLe) {
  std::vector<std::string> chaves;
  const nlohmann::json::parser_callback_t vigia = [&](int nivel, nlohmann::json::parse_event_t evento,
                                                      nlohmann::json& valor) {
    // Only level-1 keys are kept, so x, at level 2, is skipped; returning true tells the parser to
    // keep every value.
    if (evento == nlohmann::json::parse_event_t::key && nivel == 1)
      chaves.push_back(valor.get<std::string>());
    return true;
  };
  ASSERT_TRUE(ler_json(R"({"b":{"x":1},"a":2})", vigia));
  EXPECT_EQ(chaves, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace cvl
