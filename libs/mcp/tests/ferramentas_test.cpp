/*
 * Tests the tools through `despachar_ferramenta` against an `AgenteFalso`. The fixture fills in
 * four visible databases and two tables, and `chamar` turns either the result or the error into
 * one string, so each expectation compares the whole output, error details included. The cases
 * cover the argument readers (`banco`, `sql`, `limite`, `tabela`) and check that refusals happen
 * before the agent is reached. They also check that the catalogue matches `kFerramentas` and how a
 * page is written as JSON.
 */
#include "cvl/mcp/ferramentas.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "agente_falso.hpp"
#include "cvl/core/ferramentas.hpp"
#include "cvl/mcp/protocolo.hpp"
#include "cvl/sqlite/registros_json.hpp"

namespace cvl::mcp {
namespace {

using nlohmann::json;
using teste::AgenteFalso;
using teste::banco_do_aparelho;

class Ferramentas : public ::testing::Test {
 protected:
  Ferramentas() {
    // Two entries share the identifier "com.notas/databases/notas.db", on different devices. The
    // local file's identifier has a double slash, "local.arquivo//home/u/x.db", because its path
    // starts with "/".
    agente.visiveis = {
        banco_do_aparelho("emulator-5554", "com.notas", "databases/notas.db", 8192),
        banco_do_aparelho("emulator-5554", "com.fotos", "databases/f.db", 1),
        banco_do_aparelho("R58M", "com.notas", "databases/notas.db", 4096),
        DatabaseRef{"local", "local.arquivo", "/home/u/x.db", 0, {}},
    };
    // "Notas" reports 3 rows and two columns; "etiquetas" reports 0 rows. The fake answers with
    // these for every database.
    agente.tabelas = {
        {"Notas", 3, {{"id", sqlite::ColumnType::Integer, true}, {"texto", sqlite::ColumnType::Text, false}}},
        {"etiquetas", 0, {{"nome", sqlite::ColumnType::Datetime, false}}},
    };
  }

  // The tool's result as text, or "cvl:error.<code>" and the error's details.
  std::string chamar(std::string_view nome, std::string_view argumentos) {
    // `argumentos` must be valid JSON text; `json::parse` throws on anything else and fails the
    // test.
    auto r = despachar_ferramenta(agente, nome, json::parse(argumentos));
    if (r) return escrever_json(*r);
    std::string texto = texto_do_codigo(r.error().code);
    // Details are appended as " key=value" in the order the error holds them, giving strings like
    // "cvl:error.invalid_argument campo=banco".
    for (const auto& [k, v] : r.error().details)
      texto.append(" ").append(k).append("=").append(v);
    return texto;
  }

  AgenteFalso agente;
};

TEST_F(Ferramentas, ContextoAtualWritesTheWholeReference) {
  // Arguments are not read here, so even an array is accepted. An empty context writes null for
  // all three fields.
  EXPECT_EQ(chamar("contexto_atual", "[]"), R"({"banco":null,"sqlEmFoco":null,"tabela":null})");
  agente.contexto = {banco_do_aparelho("emulator-5554", "com.notas", "databases/notas.db"), "Notas",
                     "SELECT 1"};
  EXPECT_EQ(
      chamar("contexto_atual", "{}"),
      R"({"banco":{"deviceId":"emulator-5554","packageId":"com.notas","path":"databases/notas.db",)"
      R"("sidecars":["databases/notas.db-wal"],"sizeBytes":4096},"sqlEmFoco":"SELECT 1","tabela":"Notas"})");
}

TEST_F(Ferramentas, ListarBancosGroupsInTheWindowsOrder) {
  // Takes no arguments, so the number 7 passes. Packages appear in the order they are first met,
  // and within com.notas the 8192-byte entry stays before the 4096-byte one.
  EXPECT_EQ(
      chamar("listar_bancos", "7"),
      R"({"aplicativos":[{"bancos":[)"
      R"({"banco":"com.notas/databases/notas.db","bytes":8192,"caminho":"databases/notas.db"},)"
      R"({"banco":"com.notas/databases/notas.db","bytes":4096,"caminho":"databases/notas.db"}],)"
      R"("pacote":"com.notas"},)"
      R"({"bancos":[{"banco":"com.fotos/databases/f.db","bytes":1,"caminho":"databases/f.db"}],"pacote":"com.fotos"},)"
      R"({"bancos":[{"banco":"local.arquivo//home/u/x.db","bytes":0,"caminho":"/home/u/x.db"}],"pacote":"local.arquivo"}]})");
  agente.visiveis.clear();
  // An empty visible list is an empty array, not an error.
  EXPECT_EQ(chamar("listar_bancos", "{}"), R"({"aplicativos":[]})");
}

TEST_F(Ferramentas, ResolverBancoReachesOnlyVisibleDatabasesAndTheFirstListedWins) {
  // Both com.notas entries match this identifier; the emulator's, listed first, is the one
  // returned.
  const auto r = resolver_banco(agente, json::parse(R"({"banco":"com.notas/databases/notas.db"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deviceId, "emulator-5554");
  EXPECT_EQ(r->sizeBytes, 8192u);

  EXPECT_EQ(chamar("listar_tabelas", R"({"banco":"local.arquivo//home/u/x.db"})"),
            R"({"tabelas":[{"linhas":3,"nome":"Notas"},{"linhas":0,"nome":"etiquetas"}]})");
  ASSERT_EQ(agente.bancos_pedidos.size(), 1u);
  EXPECT_EQ(agente.bancos_pedidos[0].deviceId, "local");

  struct Caso {
    const char* argumentos;
    const char* erro;
  };
  // Matching is by exact bytes: a different case, a trailing space, a doubled slash or another
  // package all miss. A `banco` that is not a string, is absent, or sits in non-object arguments
  // is an invalid argument instead.
  const Caso casos[] = {
      {R"({"banco":"com.notas/databases/NOTAS.db"})",
       "cvl:error.database_not_found banco=com.notas/databases/NOTAS.db"},
      {R"({"banco":"com.notas/databases/notas.db "})",
       "cvl:error.database_not_found banco=com.notas/databases/notas.db "},
      {R"({"banco":"com.notas//databases/notas.db"})",
       "cvl:error.database_not_found banco=com.notas//databases/notas.db"},
      {R"({"banco":"com.outro/databases/notas.db"})",
       "cvl:error.database_not_found banco=com.outro/databases/notas.db"},
      {R"({"banco":""})", "cvl:error.database_not_found banco="},
      {R"({"banco":5})", "cvl:error.invalid_argument campo=banco"},
      {R"({"banco":null})", "cvl:error.invalid_argument campo=banco"},
      {R"({})", "cvl:error.invalid_argument campo=banco"},
      {R"(["com.notas/databases/notas.db"])", "cvl:error.invalid_argument campo=banco"},
      {R"("com.notas/databases/notas.db")", "cvl:error.invalid_argument campo=banco"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.argumentos);
    // All four tools resolve `banco` the same way, so each must give the same error for each case.
    for (const char* ferramenta : {"listar_tabelas", "descrever_tabela", "consultar", "escrever"}) {
      EXPECT_EQ(chamar(ferramenta, c.argumentos), c.erro) << ferramenta;
    }
  }
  EXPECT_EQ(agente.bancos_pedidos.size(), 1u) << "a refused call reached the agent";
}

TEST_F(Ferramentas, AVisibleDatabaseWithABadReferenceIsRefusedAtTheLookup) {
  // The window's list comes from outside the process: the lookup is where its references are checked.
  agente.visiveis.push_back(DatabaseRef{"emulator-5554", "com.ruim", "..", 0, {}});
  // Its identifier, "com.ruim/databases/a.db", is well formed, so the lookup finds this entry; it
  // is the device id that the reference check then refuses.
  agente.visiveis.push_back(DatabaseRef{"../fora", "com.ruim", "databases/a.db", 0, {}});
  for (const char* ferramenta : {"listar_tabelas", "descrever_tabela", "consultar", "escrever"}) {
    EXPECT_EQ(chamar(ferramenta, R"({"banco":"com.ruim/..","tabela":"t","sql":"SELECT 1"})"),
              "cvl:error.invalid_argument campo=path message=caminho de banco invalido")
        << ferramenta;
    EXPECT_EQ(chamar(ferramenta, R"({"banco":"com.ruim/databases/a.db","tabela":"t","sql":"SELECT 1"})"),
              "cvl:error.invalid_argument campo=deviceId message=identificador de aparelho invalido")
        << ferramenta;
  }
  EXPECT_TRUE(agente.bancos_pedidos.empty());
}

TEST_F(Ferramentas, AFailingVisibleListComesBeforeTheArgument) {
  agente.falha_da_lista = novo_erro(CodigoDeErro::database_locked);
  // The arguments lack `banco`, yet the list's failure is what comes back. `resolver_banco` asks
  // for the visible list before it reads the argument.
  EXPECT_EQ(chamar("listar_tabelas", "[]"), "cvl:error.database_locked");
  EXPECT_EQ(chamar("listar_bancos", "{}"), "cvl:error.database_locked");
}

TEST_F(Ferramentas, DescreverTabelaMatchesTheNameByteForByte) {
  EXPECT_EQ(chamar("descrever_tabela", R"({"banco":"com.fotos/databases/f.db","tabela":"Notas"})"),
            R"({"columns":[{"name":"id","primaryKey":true,"type":"INTEGER"},)"
            R"({"name":"texto","primaryKey":false,"type":"TEXT"}],"name":"Notas","rowCount":3})");
  // The name lookup is case-sensitive. A missing table comes back as an sql error whose message
  // names the table as given.
  EXPECT_EQ(chamar("descrever_tabela", R"({"banco":"com.fotos/databases/f.db","tabela":"notas"})"),
            "cvl:error.sql message=no such table: notas");
  EXPECT_EQ(chamar("descrever_tabela", R"({"banco":"com.fotos/databases/f.db","tabela":["Notas"]})"),
            "cvl:error.invalid_argument campo=tabela");
}

TEST_F(Ferramentas, ConsultarCutsOrDefaultsTheLimitAndRefusesWrites) {
  struct Caso {
    const char* limite;  // nullptr: no member
    std::uint64_t usado;
  };
  // A `limite` outside 1..5000, or one not held as an integer, falls back to 5000; it is never an
  // error. For example, "10.0" and "1e1" parse as floating point, "-5" fails the > 0 check, and
  // 2^64 overflows into a float.
  const Caso casos[] = {{nullptr, 5000},  {"0", 5000},
                        {"-5", 5000},     {"2.5", 5000},
                        {"10.0", 5000},   {"1e1", 5000},
                        {"\"10\"", 5000}, {"9000", 5000},
                        {"5001", 5000},   {"null", 5000},
                        {"1", 1},         {"10", 10},
                        {"5000", 5000},   {"18446744073709551616", 5000}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.limite ? c.limite : "(none)");
    std::string argumentos = R"({"banco":"com.fotos/databases/f.db","sql":"  select 1")";
    if (c.limite) argumentos += std::string(R"(,"limite":)") + c.limite;
    argumentos += "}";
    agente.limites.clear();
    EXPECT_EQ(chamar("consultar", argumentos),
              R"({"columns":[],"elapsedMs":0,"rowIds":[],"rows":[],"total":0})");
    ASSERT_EQ(agente.limites.size(), 1u);
    EXPECT_EQ(agente.limites[0], c.usado);
  }
  EXPECT_EQ(agente.instrucoes.back(), "select 1");
  // Built in code, 7 is a signed integer, so it takes `ler_limite`'s signed branch rather than the
  // unsigned one that parsed JSON uses.
  EXPECT_EQ(ler_limite(json{{"limite", 7}}), 7u) << "a count built in code as a signed integer";
}

TEST_F(Ferramentas, TheGuardsRefuseBeforeTheAgentIsCalled) {
  struct Caso {
    const char* ferramenta;
    const char* sql;
    const char* erro;
  };
  // Each case is refused before the agent: a write sent to consultar, a read sent to escrever, SQL
  // that is blank after whitespace, or `sql` that is not a string.
  const Caso casos[] = {
      {"consultar", R"("UPDATE t SET a = 1")",
       "cvl:error.invalid_argument message=instrucao de escrita: use a ferramenta escrever"},
      {"consultar", R"("ATTACH 'x' AS y")",
       "cvl:error.invalid_argument message=instrucao de escrita: use a ferramenta escrever"},
      {"escrever", R"("SELECT * FROM t")",
       "cvl:error.invalid_argument message=instrucao de leitura: use a ferramenta consultar"},
      {"escrever", R"("  with x as (select 1) delete from t")",
       "cvl:error.invalid_argument message=instrucao de leitura: use a ferramenta consultar"},
      {"consultar", R"(" \n\t ")", "cvl:error.invalid_argument message=instrucao SQL vazia"},
      {"escrever", R"("")", "cvl:error.invalid_argument message=instrucao SQL vazia"},
      {"escrever", "1", "cvl:error.invalid_argument campo=sql"},
      {"consultar", "null", "cvl:error.invalid_argument campo=sql"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.ferramenta) + " " + c.sql);
    EXPECT_EQ(
        chamar(c.ferramenta, std::string(R"({"banco":"com.fotos/databases/f.db","sql":)") + c.sql + "}"),
        c.erro);
  }
  // None of the refused statements was recorded by the agent.
  EXPECT_TRUE(agente.instrucoes.empty());
}

TEST_F(Ferramentas, EscreverAnswersTheChangedRowsAndPassesAgentErrorsOn) {
  // Zero changed rows is still a success, answered with the count 0.
  agente.linhas_alteradas = 0;
  EXPECT_EQ(chamar("escrever", R"({"banco":"com.fotos/databases/f.db","sql":"DELETE FROM t WHERE 0"})"),
            R"({"linhasAfetadas":0})");
  agente.linhas_alteradas = 12;
  EXPECT_EQ(chamar("escrever", R"({"banco":"com.fotos/databases/f.db","sql":"update t set a=1"})"),
            R"({"linhasAfetadas":12})");
  // An agent error passes through with its code and message unchanged.
  agente.falha_da_operacao = novo_erro(CodigoDeErro::sql, "no such table: t");
  EXPECT_EQ(chamar("escrever", R"({"banco":"com.fotos/databases/f.db","sql":"update t set a=1"})"),
            "cvl:error.sql message=no such table: t");
}

// The assistants' allow-list and write rule are built from the shared list: a tool the catalogue holds and
// the list lacks would never be permitted to an assistant, and one the list names and the catalogue lacks
// would be permitted but unknown.
TEST(Catalogo, HoldsTheSharedListsToolsInItsOrderWithTheirWriteFlags) {
  // Compared index by index, so the name, the order and the write flag must all agree, and every
  // tool must have a body.
  const auto catalogo = catalogo_de_ferramentas();
  ASSERT_EQ(catalogo.size(), kFerramentas.size());
  for (std::size_t i = 0; i < catalogo.size(); ++i) {
    EXPECT_EQ(catalogo[i].nome, kFerramentas[i].nome) << i;
    EXPECT_EQ(catalogo[i].escreve, kFerramentas[i].escreve) << catalogo[i].nome;
    EXPECT_NE(catalogo[i].executar, nullptr) << catalogo[i].nome;
  }
}

TEST_F(Ferramentas, EveryToolOfTheCatalogueIsDispatched) {
  // With "{}" a tool may still fail on its arguments, but never as an unknown name.
  for (const auto& f : catalogo_de_ferramentas()) {
    EXPECT_FALSE(chamar(f.nome, "{}").starts_with("cvl:error.invalid_argument ferramenta=")) << f.nome;
  }
}

TEST_F(Ferramentas, UnknownNamesAreInvalidArguments) {
  EXPECT_EQ(chamar("", "{}"), "cvl:error.invalid_argument ferramenta=");
  // Names are compared exactly, so a trailing space makes the name unknown.
  EXPECT_EQ(chamar("consultar ", "{}"), "cvl:error.invalid_argument ferramenta=consultar ");
}

TEST(FormasDeResultado, CellsAndPagesAsTheClientReadsThem) {
  sqlite::Page pagina;
  // The columns keep their given order, not an alphabetical one.
  pagina.columns = {{"b", sqlite::ColumnType::Blob, false}, {"a", sqlite::ColumnType::Unknown, false}};
  // Infinity and NaN are written as null, and 2.0 keeps its ".0". Blobs are written as their byte
  // count, and BigInt as an "int64" string. Quotes and newlines are escaped, but "/" and the
  // multibyte UTF-8 bytes are written raw.
  pagina.rows = {
      {sqlite::Null{}, std::int64_t{-9007199254740991}},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
      {2.0, std::string("t\"\n/\xC3\xA9")},
      {sqlite::Blob{3}, sqlite::BigInt{"-9223372036854775808"}},
  };
  // The largest int64 row id is written as a plain JSON number.
  pagina.rowIds = {4, -1, 9223372036854775807, 0};
  pagina.total = 40;
  pagina.elapsedMs = 2;
  EXPECT_EQ(
      escrever_json(sqlite::json_de<json>(pagina)),
      R"({"columns":[{"name":"b","primaryKey":false,"type":"BLOB"},{"name":"a","primaryKey":false,"type":"UNKNOWN"}],)"
      R"("elapsedMs":2,"rowIds":[4,-1,9223372036854775807,0],)"
      R"("rows":[[null,-9007199254740991],[null,null],[2.0,"t\"\n/)"
      "\xC3\xA9"
      R"("],[{"blobBytes":3},{"int64":"-9223372036854775808"}]],"total":40})");
}

}  // namespace
}  // namespace cvl::mcp
