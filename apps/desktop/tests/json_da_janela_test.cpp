/*
 * Tests the JSON codec used on the window side. ler_celula reads a Cell by the JSON kind it finds,
 * trying variants in declaration order, and json_de with texto_json writes values so they read
 * back as the same variant. Rejections carry fixed messages that are compared exactly. DatabaseRef
 * reads from a keyed object in any order or from a five-element array. Writing refs, errors,
 * pages, tables and scan-progress messages keeps a fixed key order, and error details are sorted
 * by key.
 */
#include "cvl/desktop/json_da_janela.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cvl/core/erro.hpp"

namespace cvl::desktop {
namespace {

using sqlite::BigInt;
using sqlite::Blob;
using sqlite::Cell;
using sqlite::Null;

TEST(Registros, CellsAreReadByTheirJsonKindInVariantOrder) {
  struct Caso {
    const char* json;
    Cell esperado;
  };
  // Integers with no fraction or exponent become int64, while "5.0" and "1e3" become doubles. A
  // value one past the int64 maximum falls through to double. An object with a non-negative
  // blobBytes is a Blob even when int64 is also present, but a negative blobBytes with a string
  // int64 yields BigInt.
  const Caso casos[] = {
      {"null", Null{}},
      {"5", std::int64_t{5}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"5.0", 5.0},
      {"1e3", 1000.0},
      {"9223372036854775808", 9223372036854775808.0},
      {R"("texto")", std::string("texto")},
      {R"({"blobBytes":10,"int64":"7"})", Blob{10}},
      {R"({"blobBytes":-1,"int64":"7"})", BigInt{"7"}},
      {R"({"int64":"123456789012345678901"})", BigInt{"123456789012345678901"}},
  };
  for (const auto& c : casos) {
    auto lido = ler_celula(Json::parse(c.json));
    ASSERT_TRUE(lido.has_value()) << c.json;
    EXPECT_EQ(*lido, c.esperado) << c.json;
  }
  // A boolean, an array, a numeric int64, a negative blobBytes without int64 and an unknown key
  // all fail with the same message.
  for (const char* ruim : {"true", "[]", R"({"int64":7})", R"({"blobBytes":-1})", R"({"outro":1})"}) {
    auto lido = ler_celula(Json::parse(ruim));
    ASSERT_FALSE(lido.has_value()) << ruim;
    EXPECT_EQ(lido.error(), "data did not match any variant of untagged enum Cell");
  }
}

TEST(Registros, CellsAreWrittenSoTheyReadBackAsTheSameVariant) {
  struct Caso {
    Cell celula;
    const char* json;
  };
  // Whole doubles keep ".0" so they read back as double rather than int64. NaN and infinity have
  // no JSON number and are written as null, which is why the round trip below skips null.
  const Caso casos[] = {
      {Null{}, "null"},
      {std::int64_t{-7}, "-7"},
      {5.0, "5.0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::string("a\"b\n"), R"("a\"b\n")"},
      {Blob{3}, R"({"blobBytes":3})"},
      {BigInt{"9007199254740993"}, R"({"int64":"9007199254740993"})"},
  };
  for (const auto& c : casos) {
    std::string texto = texto_json(json_de(c.celula));
    EXPECT_EQ(texto, c.json);
    if (texto != "null") {
      EXPECT_EQ(*ler_celula(Json::parse(texto)), c.celula) << texto;
    }
  }
  EXPECT_EQ(texto_json(json_de(Cell(std::string("\xff")))), "\"\xef\xbf\xbd\"");  // invalid UTF-8 replaced
}

TEST(Registros, DatabaseRefsReadFromObjectsOrFiveValueArraysAndWriteInDeclaredOrder) {
  const std::string texto =
      R"({"deviceId":"emulator-5554","packageId":"com.a","path":"databases/x.db","sizeBytes":4096,)"
      R"("sidecars":["databases/x.db-wal"]})";
  auto lido = ler_database_ref(Json::parse(texto));
  ASSERT_TRUE(lido.has_value());
  // Reading and writing back reproduces the input exactly, with keys in declared order.
  EXPECT_EQ(texto_json(json_de(*lido)), texto);
  auto desordenado = ler_database_ref(Json::parse(
      R"({"sidecars":[],"extra":1,"sizeBytes":0,"path":"/p.db","packageId":"local.arquivo","deviceId":"local"})"));
  ASSERT_TRUE(desordenado.has_value());
  EXPECT_EQ(desordenado->path, "/p.db");
  // The array form is positional, in the same order as the written keys: deviceId, packageId,
  // path, sizeBytes, sidecars.
  auto lista = ler_database_ref(Json::parse(R"(["local","local.arquivo","/p.db",0,[]])"));
  ASSERT_TRUE(lista.has_value());
  EXPECT_EQ(*lista, *desordenado);

  struct Ruim {
    const char* json;
    const char* motivo;
  };
  // The cases are wrong length, a missing key, a negative size for an unsigned field, a non-string
  // sidecar, and a plain string where a ref is expected.
  for (const Ruim& r : {
           Ruim{R"(["local","local.arquivo","/p.db",0])",
                "invalid length 4, expected struct DatabaseRef with 5 elements"},
           Ruim{R"({"deviceId":"local"})", "missing field `packageId`"},
           Ruim{R"(["local","local.arquivo","/p.db",-1,[]])", "invalid value: integer `-1`, expected u64"},
           Ruim{R"(["local","local.arquivo","/p.db",0,[1]])", "invalid type: integer `1`, expected a string"},
           Ruim{R"("local")", "invalid type: string \"local\", expected struct DatabaseRef"},
       }) {
    auto r2 = ler_database_ref(Json::parse(r.json));
    ASSERT_FALSE(r2.has_value()) << r.json;
    EXPECT_EQ(r2.error(), r.motivo);
  }
}

TEST(Registros, ErrorRecordsKeepTheirKeyOrderAndSortTheirDetails) {
  Erro vazio{.code = CodigoDeErro::corrupt, .details = {}, .origem = "a.cpp:1"};
  EXPECT_EQ(texto_json(serializar_erro(vazio)), R"({"code":"corrupt","details":{},"origem":"a.cpp:1"})");
  // Details are added message first, then direction, yet they are written sorted by key; code,
  // details and origem keep their fixed order.
  Erro com = com_detalhe(com_detalhe(vazio, "message", "m"), "direction", "ASC");
  com.code = CodigoDeErro::invalid_argument;
  EXPECT_EQ(texto_json(serializar_erro(com)),
            R"({"code":"invalid_argument","details":{"direction":"ASC","message":"m"},"origem":"a.cpp:1"})");
}

TEST(Registros, PagesAndTablesWriteEveryKeyInOrder) {
  sqlite::Page pagina{.columns = {{.name = "id", .type = sqlite::ColumnType::Integer, .primaryKey = true}},
                      .rows = {{std::int64_t{1}}},
                      .rowIds = {1},
                      .total = 1,
                      .elapsedMs = 2};
  // The column type is written in uppercase, as "INTEGER", and every page key appears even when
  // obvious.
  EXPECT_EQ(texto_json(json_de(pagina)),
            R"({"columns":[{"name":"id","type":"INTEGER","primaryKey":true}],"rows":[[1]],"rowIds":[1],)"
            R"("total":1,"elapsedMs":2})");
  EXPECT_EQ(texto_json(json_de(sqlite::Table{.name = "t", .rowCount = 0, .columns = {}})),
            R"({"name":"t","rowCount":0,"columns":[]})");
}

TEST(Registros, ScanProgressMessagesNameTheirKindFirst) {
  // The kind key comes first, followed by that stage's own fields.
  EXPECT_EQ(texto_json(json_de(device::EtapaDeVarredura(device::VarreduraIniciada{0}))),
            R"({"kind":"starting","databases":0})");
  EXPECT_EQ(texto_json(json_de(device::EtapaDeVarredura(device::PacoteVarrido{"com.a", 1, 3}))),
            R"({"kind":"package","packageId":"com.a","index":1,"total":3})");
}

}  // namespace
}  // namespace cvl::desktop
