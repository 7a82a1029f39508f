/*
 * Checks how the engine lists and describes user tables through abrir, how afinidade sorts a
 * declared type into one of seven column classes, and the text and JSON names of those classes.
 * The Esquema fixture records a failed abrir and returns an empty list, so the assertions after it
 * still run. The table kAfinidades is used twice: against afinidade directly, and by building a
 * real table whose columns carry those declared types, so both routes must give the same class.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "banco_de_teste.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace {

using teste::BancoDeTeste;
using teste::mensagem;

class Esquema : public BancoDeTeste {
 protected:
  std::vector<Table> tabelas() {
    Resultado<std::vector<Table>> lidas = motor_.abrir(pasta());
    EXPECT_TRUE(lidas) << mensagem(lidas.error());
    return lidas ? *lidas : std::vector<Table>{};
  }
};

// Reduces the listing to its names, so order and exclusions are compared in one assertion.
std::vector<std::string> nomes(const std::vector<Table>& tabelas) {
  std::vector<std::string> saida;
  saida.reserve(tabelas.size());
  for (const Table& t : tabelas)
    saida.push_back(t.name);
  return saida;
}

// "A" and "a" name one table in SQLite, so "a2" stands for the small letter.
TEST_F(Esquema, ListsUserTablesInByteOrder) {
  // The order is by byte value: uppercase names come before lowercase ones, and "a\"q" comes
  // before "a2" because the quote byte is lower than '2'; the view v and the index i are left out
  // as well.
  criar(
      "CREATE TABLE b(x); CREATE TABLE A(x); CREATE TABLE a2(x); CREATE TABLE "
      "\"a\"\"q\"(x);"
      "CREATE TABLE seq(id INTEGER PRIMARY KEY AUTOINCREMENT, v); INSERT INTO seq(v) VALUES (1);"
      "CREATE VIEW v AS SELECT * FROM b; CREATE TABLE SQLiteData(x); CREATE TABLE sqlite(x);"
      "CREATE TABLE sqlitexyz(x); CREATE INDEX i ON b(x); ANALYZE;");
  // sqlite_sequence and sqlite_stat1 exist now and stay out; SQLiteData and sqlitexyz are user tables.
  EXPECT_EQ(nomes(tabelas()),
            (std::vector<std::string>{"A", "SQLiteData", "a\"q", "a2", "b", "seq", "sqlite", "sqlitexyz"}));
}

TEST_F(Esquema, DescribesColumnsKeysAndCounts) {
  criar(
      "CREATE TABLE c(id INTEGER PRIMARY KEY, nome TEXT NOT NULL, nota);"
      "CREATE TABLE par(a INT, b TEXT, c, PRIMARY KEY (b, a)) WITHOUT ROWID;"
      "CREATE TABLE \"we\"\"ird\"(\"co\"\"l\" REAL);"
      "INSERT INTO c(nome) VALUES ('x'), ('y'), ('z'); INSERT INTO \"we\"\"ird\" VALUES (1.5);");
  const std::vector<Table> lidas = tabelas();
  // Each Table is a name, a row count and columns in declaration order; both key columns of par
  // are flagged primary although the key is declared as (b, a), and nota, with no type, is
  // Unknown.
  const std::vector<Table> esperadas = {
      {"c",
       3,
       {{"id", ColumnType::Integer, true},
        {"nome", ColumnType::Text, false},
        {"nota", ColumnType::Unknown, false}}},
      {"par",
       0,
       {{"a", ColumnType::Integer, true}, {"b", ColumnType::Text, true}, {"c", ColumnType::Unknown, false}}},
      {"we\"ird", 1, {{"co\"l", ColumnType::Real, false}}},
  };
  EXPECT_EQ(lidas, esperadas);
}

TEST_F(Esquema, AnEmptyDatabaseAndAnEmptyFileHaveNoTables) {
  // A zero-byte file opens as a database with no tables rather than failing, and a table created
  // then dropped leaves none.
  teste::gravar_arquivo(banco(), "");
  EXPECT_TRUE(tabelas().empty());
  criar("CREATE TABLE t(x); DROP TABLE t;");
  EXPECT_TRUE(tabelas().empty());
}

struct CasoDeAfinidade {
  const char* declarado;
  ColumnType tipo;
};

// INT wins wherever it appears, as in POINT and FLOATING POINT; TEXT_DATE is Text, not Datetime;
// DATE and TIMESTAMP form a class of their own; JSON and an empty type fall to Unknown rather than
// Numeric.
const CasoDeAfinidade kAfinidades[] = {
    {"INT", ColumnType::Integer},
    {"int", ColumnType::Integer},
    {"BIGINT", ColumnType::Integer},
    {"POINT", ColumnType::Integer},
    {"FLOATING POINT", ColumnType::Integer},
    {"VARCHAR(20)", ColumnType::Text},
    {"nchar", ColumnType::Text},
    {"CLOB", ColumnType::Text},
    {"TEXT_DATE", ColumnType::Text},
    {"BLOB", ColumnType::Blob},
    {"REAL", ColumnType::Real},
    {"FLOAT", ColumnType::Real},
    {"DOUBLE PRECISION", ColumnType::Real},
    {"DATE", ColumnType::Datetime},
    {"TIMESTAMP", ColumnType::Datetime},
    {"DECIMAL(10,2)", ColumnType::Numeric},
    {"NUMERIC", ColumnType::Numeric},
    {"BOOLEAN", ColumnType::Numeric},
    {"", ColumnType::Unknown},
    {"JSON", ColumnType::Unknown},
    // Only ASCII letters fold: the dotless "ı" (U+0131) does not make "INT".
    {"\xc4\xb1nt", ColumnType::Unknown},
};

TEST(Afinidade, SortsDeclaredTypesIntoSevenClasses) {
  for (const CasoDeAfinidade& caso : kAfinidades)
    EXPECT_EQ(afinidade(caso.declarado), caso.tipo) << caso.declarado;
}

TEST_F(Esquema, ClassesTheDeclaredTypesOfARealTable) {
  std::string sql = "CREATE TABLE t(";
  // Builds "c0 INT, c1 int, ..." in table order; the empty declared type leaves its column with no
  // type.
  for (std::size_t i = 0; i < std::size(kAfinidades); ++i) {
    sql += (i ? ", c" : "c") + std::to_string(i) + " " + kAfinidades[i].declarado;
  }
  criar(sql + ");");
  const std::vector<Table> lidas = tabelas();
  ASSERT_EQ(lidas.size(), 1u);
  ASSERT_EQ(lidas[0].columns.size(), std::size(kAfinidades));
  for (std::size_t i = 0; i < std::size(kAfinidades); ++i) {
    EXPECT_EQ(lidas[0].columns[i].type, kAfinidades[i].tipo) << kAfinidades[i].declarado;
  }
}

TEST(TiposDeColuna, HaveATextAndAJsonForm) {
  const std::pair<const char*, const char*> formas[] = {
      {"Integer", "INTEGER"}, {"Text", "TEXT"},         {"Real", "REAL"},      {"Blob", "BLOB"},
      {"Numeric", "NUMERIC"}, {"Datetime", "DATETIME"}, {"Unknown", "UNKNOWN"}};
  // Relies on the enum values 0 to 6 following the order of formas.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(texto_do_tipo(static_cast<ColumnType>(i)), formas[i].first);
    EXPECT_EQ(json_do_tipo(static_cast<ColumnType>(i)), formas[i].second);
  }
}

TEST_F(Esquema, AVirtualTableOfAMissingModuleFailsTheListing) {
  // The module exists only on the connection that made the table.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(banco().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(
          db,
          "PRAGMA writable_schema=ON;"
          "INSERT INTO sqlite_master VALUES ('table', 'v', 'v', 0, 'CREATE VIRTUAL TABLE v USING nada()');",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  const Resultado<std::vector<Table>> lidas = motor_.abrir(pasta());
  ASSERT_FALSE(lidas);
  EXPECT_EQ(lidas.error().code, CodigoDeErro::sql);
  EXPECT_EQ(mensagem(lidas.error()), "no such module: nada");
}

}  // namespace
}  // namespace cvl::sqlite
