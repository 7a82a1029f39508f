/*
 * Tests for reading an assistant's output. LeitorDeLinhas cuts the bytes of a file descriptor into
 * lines, and evento_da_linha turns one streamed JSON line into an event. json_do_evento writes an
 * event back as JSON, and limpar_escapes strips terminal escape sequences. The reader tests go
 * through a real descriptor, so they use the same read path a pipe would.
 */
#include "cvl/ai/eventos.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "apoio.hpp"
#include "cvl/core/ferramentas.hpp"

namespace cvl::ai {
namespace {

// The lines that the reader gives for the output `bytes` (read from a file, as from a pipe).
std::vector<std::string> linhas_de(const std::string& bytes) {
  teste::PastaTemporaria pasta;
  teste::escrever_arquivo(pasta / "saida", bytes);
  const int fd = ::open((pasta / "saida").c_str(), O_RDONLY | O_CLOEXEC);
  LeitorDeLinhas leitor(fd);
  std::vector<std::string> linhas;
  // proxima gives an empty optional at the end of the output, which ends the loop.
  while (auto linha = leitor.proxima())
    linhas.push_back(*linha);
  ::close(fd);
  return linhas;
}

TEST(LeitorDeLinhas, CutsTheOutputIntoLines) {
  const std::string longa(100000, 'x');
  struct Caso {
    std::string bytes;
    std::vector<std::string> linhas;
  };
  // CR LF and LF both end a line, but a lone CR is kept, inside a line or at the end. A last line
  // without an end is still given. A line that is not valid UTF-8 is dropped whole, even a lone
  // lead byte, while the lines around it stay. Lines of 100 000 bytes pass under the default
  // bound.
  const std::vector<Caso> casos = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"ultima\r", {"ultima\r"}},
      {"a\rb\n", {"a\rb"}},
      {"boa\n\xff\xfe ruim\ndepois\n", {"boa", "depois"}},
      {"\xc3\n\xc3\xa9\n", {"\xc3\xa9"}},
      {longa + "\n" + longa, {longa, longa}},
  };
  for (const auto& caso : casos) {
    EXPECT_EQ(linhas_de(caso.bytes), caso.linhas) << caso.bytes.substr(0, 40);
  }
}

TEST(LeitorDeLinhas, StopsAtALineLongerThanItsBound) {
  struct Caso {
    std::string bytes;
    std::vector<std::string> linhas;
    bool longa_demais;
  };
  const std::string dez(10, 'x');
  // With a bound of 10, a ten-byte line is fine, but an eleven-byte line stops reading at once.
  // Lines after it, such as b, are never given, and longa_demais reports the stop, whether or not
  // the long line ends in LF.
  const std::vector<Caso> casos = {
      {dez + "\n" + dez, {dez, dez}, false},
      {"a\n" + dez + "y\nb\n", {"a"}, true},
      {"a\n" + dez + "yz", {"a"}, true},
      {"a\n" + std::string(100000, 'x'), {"a"}, true},
  };
  for (const auto& caso : casos) {
    teste::PastaTemporaria pasta;
    teste::escrever_arquivo(pasta / "saida", caso.bytes);
    const int fd = ::open((pasta / "saida").c_str(), O_RDONLY | O_CLOEXEC);
    LeitorDeLinhas leitor(fd, 10);
    std::vector<std::string> linhas;
    while (auto linha = leitor.proxima())
      linhas.push_back(*linha);
    ::close(fd);
    EXPECT_EQ(linhas, caso.linhas) << caso.bytes.substr(0, 20);
    EXPECT_EQ(leitor.longa_demais(), caso.longa_demais) << caso.bytes.substr(0, 20);
  }
}

TEST(EventoDaLinha, ReadsTheStreamedJsonLines) {
  using E = std::optional<EventoDoAssistente>;
  struct Caso {
    const char* descricao;
    std::string linha;
    E evento;
  };
  // Only the first tool_use block of an assistant message counts, after any text blocks, and only
  // if its name carries the corvalen prefix, which is stripped. A missing id gives no event. banco
  // and sql are kept only when they are strings. A tool_result gives a retorno: a string as is,
  // the text blocks of a list joined by LF, or an object as JSON with sorted keys.
  const std::vector<Caso> casos = {
      {"a tool call after a text block",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"vou ver"},{"type":"tool_use","id":"t1","name":"mcp__corvalen__consultar","input":{"banco":"p/a.db","sql":"SELECT 1"}}]}})",
       EventoFerramenta{"t1", "consultar", "p/a.db", "SELECT 1", false}},
      {"escrever is a write",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"mcp__corvalen__escrever","input":{"banco":"p/a.db","sql":"DELETE FROM t"}}]}})",
       EventoFerramenta{"t2", "escrever", "p/a.db", "DELETE FROM t", true}},
      {"no banco and a numeric sql",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t3","name":"mcp__corvalen__listar_bancos","input":{"sql":5}}]}})",
       EventoFerramenta{"t3", "listar_bancos", std::nullopt, std::nullopt, false}},
      {"no input at all",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t4","name":"mcp__corvalen__contexto_atual"}]}})",
       EventoFerramenta{"t4", "contexto_atual", std::nullopt, std::nullopt, false}},
      {"only text blocks",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"pensando"}]}})", std::nullopt},
      {"the first tool call is another server's",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"a","name":"mcp__outro__x","input":{}},{"type":"tool_use","id":"b","name":"mcp__corvalen__consultar","input":{}}]}})",
       std::nullopt},
      {"a tool call without id",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"mcp__corvalen__consultar","input":{}}]}})",
       std::nullopt},
      {"an empty content list", R"({"type":"assistant","message":{"content":[]}})", std::nullopt},
      {"a result as text",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":"3 linhas"}]}})",
       EventoRetorno{"t1", "3 linhas"}},
      {"a result as two text blocks",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}]}]}})",
       EventoRetorno{"t1", "a\nb"}},
      {"a result list without text blocks",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"image"}]}]}})",
       EventoRetorno{"t1", ""}},
      {"a result that is an object, keys sorted",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","content":{"z":1,"a":[true,null]}}]}})",
       EventoRetorno{"t1", R"({"a":[true,null],"z":1})"}},
      {"a result without content",
       R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1"}]}})", std::nullopt},
      {"a result without tool_use_id",
       R"({"type":"user","message":{"content":[{"type":"tool_result","content":"x"}]}})", std::nullopt},
      {"the final result", R"({"type":"result","subtype":"success","is_error":false,"result":"pronto"})",
       EventoFinal{"pronto"}},
      {"an error result", R"({"type":"result","is_error":true,"result":"limite"})", EventoFalha{"limite"}},
      {"is_error as text is no error", R"({"type":"result","is_error":"true","result":"x"})",
       EventoFinal{"x"}},
      {"a result without text", R"({"type":"result"})", EventoFinal{""}},
      {"white space around the object", " \t{\"type\":\"result\",\"result\":\"r\"}\r ", EventoFinal{"r"}},
      {"an empty line", "", std::nullopt},
      {"plain text", "Ola", std::nullopt},
      {"two JSON values", R"({"type":"result"} {})", std::nullopt},
      {"another type", R"({"type":"system","subtype":"init"})", std::nullopt},
      {"type not a text", R"({"type":1})", std::nullopt},
      {"an array", R"([{"type":"result"}])", std::nullopt},
  };
  // A result line becomes falha only when is_error is the boolean true, and a missing result text
  // is empty. Surrounding white space is allowed, but anything other than one JSON object with a
  // known string type gives no event.
  for (const auto& caso : casos) {
    EXPECT_EQ(evento_da_linha(caso.linha), caso.evento) << caso.descricao;
  }
}

// The write flag is looked up by name in kFerramentas. A corvalen tool missing from that list
// still gives an event, marked as not writing.
TEST(EventoDaLinha, MarksACallAsAWriteExactlyWhenTheSharedListSaysTheToolWrites) {
  for (const auto& f : kFerramentas) {
    const std::string linha =
        R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":")" +
        std::string(kPrefixoDasFerramentas) + std::string(f.nome) + R"(","input":{}}]}})";
    const auto evento = evento_da_linha(linha);
    ASSERT_TRUE(evento && std::holds_alternative<EventoFerramenta>(*evento)) << f.nome;
    EXPECT_EQ(std::get<EventoFerramenta>(*evento).escrita, f.escreve) << f.nome;
  }
  const auto outra = evento_da_linha(
      R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"mcp__corvalen__apagar","input":{}}]}})");
  ASSERT_TRUE(outra && std::holds_alternative<EventoFerramenta>(*outra));
  EXPECT_FALSE(std::get<EventoFerramenta>(*outra).escrita);
}

// Keys come in a fixed order with kind first. An absent banco or sql is written as null. Quotes
// and line ends are escaped, and a slash is left as is.
TEST(EventoDoAssistente, WritesKindFirstAndTheKeysInOrder) {
  EXPECT_EQ(
      json_do_evento(EventoFerramenta{"t1", "consultar", "p/a.db", std::nullopt, false}),
      R"({"kind":"ferramenta","id":"t1","nome":"consultar","banco":"p/a.db","sql":null,"escrita":false})");
  EXPECT_EQ(json_do_evento(EventoRetorno{"t1", "a\"b"}), R"({"kind":"retorno","id":"t1","resumo":"a\"b"})");
  EXPECT_EQ(json_do_evento(EventoFinal{"ok/\n"}), R"({"kind":"final","texto":"ok/\n"})");
  EXPECT_EQ(json_do_evento(EventoFalha{"x"}), R"({"kind":"falha","mensagem":"x"})");
}

TEST(LimparEscapes, DropsTerminalSequences) {
  struct Caso {
    std::string texto;
    std::string limpo;
  };
  // A CSI sequence ends at its final byte, and an OSC ends at BEL or ESC backslash, with ESC q
  // inside an OSC not ending it. ESC and the single byte after it are dropped, so ESC ( B leaves
  // B. Unfinished sequences are dropped whole. A multi-byte character right after ESC or inside a
  // CSI goes with the sequence, while ordinary UTF-8 text is untouched.
  const std::vector<Caso> casos = {
      {"\x1b[1;31mvermelho\x1b[0m fim", "vermelho fim"},
      {"\x1b]0;titulo\x07texto", "texto"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b]0;a\x1bqb\x07"
       "c",
       "c"},
      {"\x1b(B", "B"},
      {"fim\x1b", "fim"},
      {"\x1b[", ""},
      {"\x1b[12", ""},
      {"\x1b]sem fim", ""},
      {"\x1b\xc3\xa9"
       "x",
       "x"},
      {"\x1b[\xc3\xa9mx", "x"},
      {"acentuação \xe2\x80\x94 ok", "acentuação \xe2\x80\x94 ok"},
      {"", ""},
  };
  for (const auto& caso : casos) {
    const auto limpo = limpar_escapes(caso.texto);
    EXPECT_EQ(limpo, caso.limpo) << caso.texto;
    // Cleaning only removes bytes, so the result is never longer than its input.
    EXPECT_LE(limpo.size(), caso.texto.size());
  }
}

}  // namespace
}  // namespace cvl::ai
