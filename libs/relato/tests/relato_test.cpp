// The report's JSON form and the strict reading of queue lines and files.
#include "cvl/relato/relato.hpp"

#include <gtest/gtest.h>

#include "apoio.hpp"

namespace cvl::relato {
namespace {

TEST(Relato, FormaJsonTemAsDozeChavesNaOrdem) {
  // The line keeps the twelve keys in a fixed order. The empty versao and sistema are written as
  // "", while the unset codigo and local are written as null. The quote and newline in motivo are
  // escaped, but é stays as raw UTF-8.
  Relato r = teste::relato_da_janela("falhou \"aqui\"\n\u00e9");
  r.id = "ff-10-a";
  r.quandoMs = 255;
  r.pilha = {"a", "b"};
  EXPECT_EQ(
      linha_de(r),
      "{\"id\":\"ff-10-a\",\"quandoMs\":255,\"versao\":\"\",\"sistema\":\"\",\"camada\":\"interface\","
      "\"classe\":\"Tela\",\"metodo\":\"abrir\",\"motivo\":\"falhou \\\"aqui\\\"\\n\u00e9\",\"codigo\":null,"
      "\"local\":null,\"pilha\":[\"a\",\"b\"],\"fatal\":false}");
  // These fields are filled before reading back, so the round trip also covers codigo and local as
  // text and fatal as true, not only their null or false forms.
  r.codigo = "sql";
  r.local = "a.ts:1:2";
  r.fatal = true;
  auto lido = ler_linha(linha_de(r));
  ASSERT_TRUE(lido);
  // The line read back must equal the whole record, field by field.
  EXPECT_EQ(*lido, r);
}

TEST(Relato, LinhasQueSeLeemOuNao) {
  // These are the four keys that every line must have; the other keys are optional.
  const std::string minimo = R"("camada":"c","classe":"k","metodo":"m","motivo":"x")";
  struct Caso {
    std::string linha;
    bool lida;
    const char* porque;
  };
  // ler_linha is strict. It allows white space around the object and ignores unknown keys. It
  // rejects a repeated key, any text after the object, a value of the wrong type, and bad UTF-8.
  // quandoMs must be a whole, non-negative number that fits in 64 bits: 18446744073709551615
  // (2^64−1) is read, but one more is not. codigo may be null, but id may not.
  const Caso casos[] = {
      {"{" + minimo + "}", true, "the four required keys are enough"},
      {"  {" + minimo + "} \t", true, "white space around the object"},
      {"{" + minimo + R"(,"extra":{"a":[1]},"outra":1})", true, "unknown keys are ignored"},
      {"{" + minimo + R"(,"quandoMs":18446744073709551615})", true, "the largest 64-bit time"},
      {"{" + minimo + R"(,"codigo":null,"local":"a:1","pilha":[],"fatal":true})", true, "every optional key"},
      {"", false, "blank line"},
      {"   ", false, "white space only"},
      {"{" + minimo, false, "not JSON"},
      {"{" + minimo + "}x", false, "text after the object"},
      {"{" + minimo + "}{}", false, "two objects"},
      {"[" + minimo + "]", false, "not an object"},
      {R"({"classe":"k","metodo":"m","motivo":"x"})", false, "camada missing"},
      {R"({"camada":"c","metodo":"m","motivo":"x"})", false, "classe missing"},
      {R"({"camada":"c","classe":"k","motivo":"x"})", false, "metodo missing"},
      {R"({"camada":"c","classe":"k","metodo":"m"})", false, "motivo missing"},
      {"{" + minimo + R"(,"camada":"d"})", false, "a key given twice"},
      {"{" + minimo + R"(,"quandoMs":-1})", false, "negative time"},
      {"{" + minimo + R"(,"quandoMs":1.5})", false, "fractional time"},
      {"{" + minimo + R"(,"quandoMs":18446744073709551616})", false, "time beyond 64 bits"},
      {"{" + minimo + R"(,"quandoMs":"1"})", false, "time as text"},
      {"{" + minimo + R"(,"fatal":1})", false, "fatal not a boolean"},
      {"{" + minimo + R"(,"pilha":"a"})", false, "pilha not a list"},
      {"{" + minimo + R"(,"pilha":["a",1]})", false, "pilha with a number"},
      {"{" + minimo + R"(,"codigo":1})", false, "codigo a number"},
      {"{" + minimo + R"(,"local":false})", false, "local a boolean"},
      {"{" + minimo + R"(,"id":null})", false, "id null"},
      {R"({"camada":"c","classe":"k","metodo":"m","motivo":"\xff"})", false, "ill-formed UTF-8"},
  };
  for (const auto& c : casos) {
    // The reason and the line are both printed, so a failure shows the exact input.
    EXPECT_EQ(ler_linha(c.linha).has_value(), c.lida) << c.porque << ": " << c.linha;
  }
}

// ler_fila judges each line on its own. A trailing carriage return is dropped, a last line may
// lack its line feed, and a bad line is skipped without costing its neighbours.
TEST(Relato, LerFilaJulgaCadaLinhaSozinha) {
  teste::PastaTemporaria pasta;
  auto arquivo = pasta.caminho() / "fila.jsonl";
  auto a = linha_de(teste::relato_da_janela("a"));
  auto b = linha_de(teste::relato_da_janela("b"));
  auto c = linha_de(teste::relato_da_janela("c"));
  struct Caso {
    std::string texto;
    std::vector<std::string> motivos;
    const char* porque;
  };
  // In the torn-line case, the first 20 characters of a run straight into b on one line. That line
  // does not parse, so a and b are both lost and only c is read.
  const Caso casos[] = {
      {a + "\n" + b + "\n", {"a", "b"}, "plain lines"},
      {a + "\r\n" + b + "\r\n", {"a", "b"}, "carriage returns before the line feeds"},
      {a + "\n" + b, {"a", "b"}, "a last line without its line feed"},
      {a + "\n\n" + "lixo\n" + b + "\n", {"a", "b"}, "blank and damaged lines are skipped"},
      {a + "\n" + "{\"camada\":\"\xff\"}\n" + c + "\n", {"a", "c"}, "a line of bad UTF-8 loses only itself"},
      {a.substr(0, 20) + b + "\n" + c + "\n", {"c"}, "a torn line"},
      {"", {}, "empty file"},
  };
  for (const auto& caso : casos) {
    // The same file is rewritten for every case. The expectations show that each case sees only
    // its own text, not the earlier ones.
    teste::gravar(arquivo, caso.texto);
    std::vector<std::string> motivos;
    for (const auto& r : ler_fila(arquivo))
      motivos.push_back(r.motivo);
    EXPECT_EQ(motivos, caso.motivos) << caso.porque;
  }
  // A missing file and a folder both give an empty list rather than a failure.
  EXPECT_TRUE(ler_fila(pasta.caminho() / "nao-existe.jsonl").empty());
  EXPECT_TRUE(ler_fila(pasta.caminho()).empty()) << "a folder is an unreadable file";
}

}  // namespace
}  // namespace cvl::relato
