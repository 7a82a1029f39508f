/*
 * Tests the error model: the numeric values, names, keys and texts of each CodigoDeErro, and an
 * origem string holding the raising source line relative to the tree. It also covers a details map
 * kept in byte order where a repeated key replaces the old value, the input-error texts and their
 * conversion, the CVL_TRY macros and erro_de_io. Several tests capture __LINE__ or source_location
 * just before a call, so the expected origem holds only while that call stays on the next line.
 */
#include "cvl/core/erro.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace cvl {
namespace {

TEST(Erro, CodesKeepTheirFixedValuesNamesAndTexts) {
  struct Caso {
    CodigoDeErro code;
    int valor;
    const char* nome;
  };
  // The table jumps from 12 to 16, so only the listed values are pinned to these numbers.
  const Caso casos[] = {
      {CodigoDeErro::adb_missing, 0, "adb_missing"},
      {CodigoDeErro::device_unreachable, 1, "device_unreachable"},
      {CodigoDeErro::not_debuggable, 2, "not_debuggable"},
      {CodigoDeErro::permission_denied, 3, "permission_denied"},
      {CodigoDeErro::database_locked, 4, "database_locked"},
      {CodigoDeErro::sql, 5, "sql"},
      {CodigoDeErro::timeout, 6, "timeout"},
      {CodigoDeErro::corrupt, 7, "corrupt"},
      {CodigoDeErro::database_not_found, 8, "database_not_found"},
      {CodigoDeErro::invalid_argument, 9, "invalid_argument"},
      {CodigoDeErro::read_only, 10, "read_only"},
      {CodigoDeErro::assistant_failed, 11, "assistant_failed"},
      {CodigoDeErro::unsupported_dialect, 12, "unsupported_dialect"},
      {CodigoDeErro::update_failed, 16, "update_failed"},
  };
  // The enum must fit in one byte, so every value has to stay below 256.
  static_assert(sizeof(CodigoDeErro) == 1);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(static_cast<int>(c.code), c.valor);
    EXPECT_EQ(nome_do_codigo(c.code), c.nome);
    EXPECT_EQ(chave_do_codigo(c.code), std::string("error.") + c.nome);
    EXPECT_EQ(texto_do_codigo(c.code), std::string("cvl:error.") + c.nome);
  }
}

TEST(Erro, OrigemIsTheRaisingLineRelativeToTheTree) {
  // The +1 names the next line, where novo_erro is called; putting anything between them breaks
  // the expectation.
  const int linha = __LINE__ + 1;
  const Erro e = novo_erro(CodigoDeErro::sql);
  EXPECT_EQ(e.origem, "libs/core/tests/erro_test.cpp:" + std::to_string(linha));
  EXPECT_TRUE(e.details.empty());
}

TEST(Erro, TwoErrorsOnOneLineShareTheirOrigem) {
  // clang-format off
  const Erro a = novo_erro(CodigoDeErro::sql); const Erro b = novo_erro(CodigoDeErro::corrupt);
  // clang-format on
  EXPECT_EQ(a.origem, b.origem);
}

TEST(Erro, DetailUnderAnExistingKeyReplacesIt) {
  const std::string borrowed = "segunda";
  // The second value under message replaces the first, and the named string borrowed works as well
  // as a literal.
  const Erro e =
      novo_erro(CodigoDeErro::sql).com_detalhe("message", "primeira").com_detalhe("message", borrowed);
  ASSERT_EQ(e.details.size(), 1u);
  EXPECT_EQ(e.mensagem(), "segunda");
  // The free com_detalhe works on the const e and returns a new Erro with the replaced message.
  EXPECT_EQ(com_detalhe(e, "message", "terceira").mensagem(), "terceira");
}

TEST(Erro, DetailsComeOutInAscendingByteOrder) {
  const Erro e = novo_erro(CodigoDeErro::sql)
                     .com_detalhe("sugestao", "s")
                     .com_detalhe("message", "m")
                     .com_detalhe("construcao", "c")
                     .com_detalhe("Zeta", "z");
  std::vector<std::string> chaves;
  chaves.reserve(e.details.size());
  for (const auto& [k, v] : e.details)
    chaves.push_back(k);
  // Uppercase Z sorts before every lowercase letter in byte order, so Zeta comes first.
  EXPECT_EQ(chaves, (std::vector<std::string>{"Zeta", "construcao", "message", "sugestao"}));
}

TEST(Erro, InputErrorTexts) {
  using C = ErroDeEntrada::Caso;
  EXPECT_EQ(texto_do_erro_de_entrada({C::AparelhoVazio, {}}), "identificador de aparelho vazio");
  EXPECT_EQ(texto_do_erro_de_entrada({C::PacoteInvalido, "9abc"}), "nome de pacote invalido: 9abc");
  // The package name is quoted exactly as given, so its leading space makes two spaces after the
  // colon.
  EXPECT_EQ(texto_do_erro_de_entrada({C::PacoteInvalido, " a b "}), "nome de pacote invalido:  a b ");
  EXPECT_EQ(texto_do_erro_de_entrada({C::InstrucaoVazia, {}}), "instrucao SQL vazia");
}

// Always fails with an empty-statement input error, which feeds converte below.
std::expected<int, ErroDeEntrada> falha_de_entrada() {
  return std::unexpected(ErroDeEntrada{ErroDeEntrada::Caso::InstrucaoVazia, {}});
}
int linha_da_conversao = 0;
Resultado<int> converte() {
  // Records the line of the macro's use: the expected origem is this line, not the line inside
  // falha_de_entrada where the error was made.
  linha_da_conversao = __LINE__ + 1;
  // The macro is an expression; on failure it returns from converte with an invalid_argument Erro
  // whose message is the input error's text.
  return CVL_TRY_ENTRADA(falha_de_entrada()) + 1;
}

TEST(Erro, InputErrorBecomesInvalidArgumentAtTheCallersLine) {
  const auto r = converte();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, CodigoDeErro::invalid_argument);
  EXPECT_EQ(r.error().mensagem(), "instrucao SQL vazia");
  EXPECT_EQ(r.error().origem, "libs/core/tests/erro_test.cpp:" + std::to_string(linha_da_conversao));
}

Resultado<std::string> talvez(bool ok) {
  if (!ok) return std::unexpected(novo_erro(CodigoDeErro::timeout));
  return std::string("valor");
}
Resultado<void> nada(bool ok) {
  if (!ok) return std::unexpected(novo_erro(CodigoDeErro::corrupt));
  return {};
}
// Each CVL_TRY returns the first failure from usa; with Resultado<void> it is used as a plain
// statement.
Resultado<std::size_t> usa(bool a, bool b) {
  std::string v = CVL_TRY(talvez(a));
  CVL_TRY(nada(b));
  return v.size();
}

TEST(Erro, TryHandsTheFirstErrorUpAndYieldsValues) {
  // "valor" has 5 bytes, hence 5u.
  EXPECT_EQ(usa(true, true).value(), 5u);
  EXPECT_EQ(usa(false, true).error().code, CodigoDeErro::timeout);
  EXPECT_EQ(usa(true, false).error().code, CodigoDeErro::corrupt);
}

TEST(Erro, TheOneLineFactoryPutsTheMessageAndTheCallersLine) {
  // The line of this call plus one is the line of the novo_erro below.
  const auto linha = std::source_location::current().line() + 1;
  const Erro e = novo_erro(CodigoDeErro::corrupt, "pagina estragada");
  EXPECT_EQ(e.code, CodigoDeErro::corrupt);
  // The two-argument factory stores the text under the key message and adds nothing else.
  EXPECT_EQ(e.details, (decltype(e.details){{"message", "pagina estragada"}}));
  EXPECT_EQ(e.origem, "libs/core/tests/erro_test.cpp:" + std::to_string(linha));
}

TEST(ErroDeIo, IsPermissionDeniedWithTheSystemText) {
  // ENOSPC maps to permission_denied; the message is the system text followed by the errno number
  // in parentheses.
  const Erro e = erro_de_io(std::error_code(ENOSPC, std::generic_category()));
  EXPECT_EQ(e.code, CodigoDeErro::permission_denied);
  EXPECT_EQ(e.mensagem(), "No space left on device (os error 28)");
  EXPECT_TRUE(e.origem.starts_with("libs/core/tests/erro_test.cpp:")) << e.origem;
}

}  // namespace
}  // namespace cvl
