// The engine's schema reads: tables, columns, their classes and the rowid's name.
#include <algorithm>
#include <array>
#include <string>

#include "cvl/core/texto.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace {

// The user tables: escaped, "_" is no wildcard, so only SQLite's own "sqlite_..." tables are left out, not
// "SQLiteData".
constexpr std::string_view kTabelasDoUsuario =
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";

// A text column of the current row, which must be valid UTF-8.
Resultado<std::string> texto_da_coluna(sqlite3_stmt* stmt, int i) {
  // Only a stored TEXT value passes; a NULL or number where a name or declared type is expected is
  // refused, not converted.
  if (sqlite3_column_type(stmt, i) != SQLITE_TEXT) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_camada("expected a text value")));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  // The length comes from sqlite3_column_bytes, not from a terminating zero, so a name holding a
  // zero byte keeps all its bytes.
  const std::string_view texto(bytes == nullptr ? "" : bytes,
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
  // The text is refused when the lossy conversion does not give back exactly the same bytes, so
  // any byte sequence that conversion would alter fails here.
  if (utf8_com_perdas(texto) != texto) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_camada("name or type is not valid UTF-8")));
  }
  return std::string(texto);
}

Resultado<std::int64_t> inteiro_da_coluna(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) != SQLITE_INTEGER) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_camada("expected an integer value")));
  }
  return sqlite3_column_int64(stmt, i);
}

}  // namespace

ColumnType afinidade(std::string_view declarado) {
  const std::string maiusculo = maiusculas_ascii(declarado);
  struct Regra {
    std::array<std::string_view, 3> pedacos;
    // Rules are tried in order and the first piece found anywhere in the upper-cased type wins, so
    // "FLOATING POINT" is Integer (it contains "INT" in "POINT"), "DATETIME" is Datetime, and an
    // empty or unmatched type is Unknown.
    ColumnType tipo;
  };
  static constexpr Regra kRegras[] = {
      {{"INT"}, ColumnType::Integer},
      {{"CHAR", "CLOB", "TEXT"}, ColumnType::Text},
      {{"BLOB"}, ColumnType::Blob},
      {{"REAL", "FLOA", "DOUB"}, ColumnType::Real},
      {{"DATE", "TIME"}, ColumnType::Datetime},
      {{"NUM", "DEC", "BOOL"}, ColumnType::Numeric},
  };
  for (const Regra& regra : kRegras) {
    for (const std::string_view pedaco : regra.pedacos) {
      // Rules with fewer than three pieces leave the rest empty, and an empty piece would be found
      // at position 0 of any text, so it is skipped.
      if (!pedaco.empty() && maiusculo.find(pedaco) != std::string::npos) return regra.tipo;
    }
  }
  return ColumnType::Unknown;
}

namespace {

// Whether a user table is named `nome` byte for byte, as `ler_tabelas` would list it.
Resultado<bool> eh_tabela_do_usuario(sqlite3* db, std::string_view nome) {
  Preparada busca = CVL_TRY(preparar(db, std::string(kTabelasDoUsuario) + " AND name = ?1"));
  // Never a null pointer, which SQLite would bind as NULL: a table may be named "".
  const char* bytes = nome.empty() ? "" : nome.data();
  if (sqlite3_bind_text64(busca.get(), 1, bytes, nome.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
  }
  if (CVL_TRY(passo(db, busca.get())) != SQLITE_ROW) return false;
  // The name is read back only to apply the same UTF-8 check as ler_tabelas, so a name that
  // listing would refuse fails here too.
  CVL_TRY(texto_da_coluna(busca.get(), 0));
  return true;
}

}  // namespace

Resultado<std::optional<Table>> ler_tabela_do_usuario(sqlite3* db, std::string_view nome,
                                                      const LeituraVersionada* leitura) {
  // A view, a missing table or one of SQLite's own tables gives nullopt; atualizar_celula turns
  // that into "no such table".
  if (!CVL_TRY(eh_tabela_do_usuario(db, nome))) return std::nullopt;
  return CVL_TRY(ler_tabela(db, nome, leitura));
}

Resultado<std::optional<std::vector<Column>>> ler_colunas_do_usuario(sqlite3* db, std::string_view nome) {
  if (!CVL_TRY(eh_tabela_do_usuario(db, nome))) return std::nullopt;
  return CVL_TRY(ler_colunas(db, nome));
}

Resultado<std::vector<Column>> ler_colunas(sqlite3* db, std::string_view nome) {
  std::vector<Column> colunas;
  // table_info gives one row per column: index 1 is the name, 2 the declared type, 5 the column's
  // position in the primary key, 0 when outside it.
  Preparada info = CVL_TRY(preparar(db, "PRAGMA table_info(" + citar_identificador(nome) + ")"));
  while (CVL_TRY(passo(db, info.get())) == SQLITE_ROW) {
    std::string coluna = CVL_TRY(texto_da_coluna(info.get(), 1));
    const std::string declarado = CVL_TRY(texto_da_coluna(info.get(), 2));
    const std::int64_t pk = CVL_TRY(inteiro_da_coluna(info.get(), 5));
    colunas.push_back(Column{.name = std::move(coluna), .type = afinidade(declarado), .primaryKey = pk > 0});
  }
  return colunas;
}

Resultado<Table> ler_tabela(sqlite3* db, std::string_view nome, const LeituraVersionada* leitura) {
  Table tabela{.name = std::string(nome), .rowCount = 0, .columns = CVL_TRY(ler_colunas(db, nome))};
  const auto contar = [&]() -> Resultado<std::uint64_t> {
    // Used on every read without a LeituraVersionada, and otherwise only when no count is kept for
    // this snapshot's version.
    Preparada contagem = CVL_TRY(preparar(db, "SELECT COUNT(*) FROM " + citar_identificador(nome)));
    if (CVL_TRY(passo(db, contagem.get())) != SQLITE_ROW) {
      return std::unexpected(traduzir_erro_sqlite(falha_da_camada("the count gave no row")));
    }
    return static_cast<std::uint64_t>(CVL_TRY(inteiro_da_coluna(contagem.get(), 0)));
  };
  tabela.rowCount =
      leitura == nullptr ? CVL_TRY(contar()) : CVL_TRY(leitura->total("tabela:" + tabela.name, contar));
  return tabela;
}

Resultado<std::vector<Table>> ler_tabelas(sqlite3* db, const LeituraVersionada* leitura) {
  std::vector<std::string> nomes;
  {
    // The listing statement is finished in its own block before any table's columns or count are
    // prepared.
    Preparada lista = CVL_TRY(preparar(db, std::string(kTabelasDoUsuario) + " ORDER BY name"));
    while (CVL_TRY(passo(db, lista.get())) == SQLITE_ROW)
      nomes.push_back(CVL_TRY(texto_da_coluna(lista.get(), 0)));
  }
  std::vector<Table> tabelas;
  tabelas.reserve(nomes.size());
  for (const std::string& nome : nomes)
    tabelas.push_back(CVL_TRY(ler_tabela(db, nome, leitura)));
  return tabelas;
}

Resultado<NomeDoRowid> nome_do_rowid(sqlite3* db, std::string_view tabela) {
  {
    // The wr column is nonzero for a WITHOUT ROWID table, which has no rowid under any name.
    Preparada lista = CVL_TRY(preparar_com_nome(
        db, "SELECT wr FROM pragma_table_list WHERE schema = 'main' AND name = ?1", tabela));
    if (CVL_TRY(passo(db, lista.get())) == SQLITE_ROW && sqlite3_column_int64(lista.get(), 0) != 0) {
      return NomeDoRowid{.sem_rowid = true, .nome = std::nullopt};
    }
  }
  // table_xinfo, not table_info: a generated column takes its name as much as a stored one.
  std::vector<std::string> tomados;
  Preparada colunas =
      CVL_TRY(preparar_com_nome(db, "SELECT name FROM pragma_table_xinfo(?1, 'main')", tabela));
  while (CVL_TRY(passo(db, colunas.get())) == SQLITE_ROW)
    tomados.push_back(maiusculas_ascii(CVL_TRY(texto_da_coluna(colunas.get(), 0))));
  // Names are compared in ASCII upper case, since SQLite matches column names without regard to
  // case: a column "ROWID" moves the choice to "_rowid_", and all three taken gives the empty
  // result that atualizar_celula reports as an error.
  for (const std::string_view nome : {"rowid", "_rowid_", "oid"}) {
    if (std::ranges::find(tomados, maiusculas_ascii(nome)) == tomados.end()) {
      return NomeDoRowid{.sem_rowid = false, .nome = nome};
    }
  }
  return NomeDoRowid{};
}

const Column* achar_coluna(const std::vector<Column>& colunas, std::string_view nome) {
  // Unlike nome_do_rowid, the match is byte for byte, so "Name" does not find a column "name".
  for (const Column& coluna : colunas) {
    if (coluna.name == nome) return &coluna;
  }
  return nullptr;
}

Resultado<std::vector<Table>> MotorSqlite::abrir(const std::filesystem::path& pasta) const {
  const std::filesystem::path principal = CVL_TRY(achar_principal(pasta));
  // The borrowed connection is declared first so it outlives the read: the transaction
  // ler_com_versao begins is rolled back when the connection is given back to its pool.
  const LeituraDoMotor db = CVL_TRY(ler_copia(principal));
  const LeituraVersionada leitura = CVL_TRY(ler_com_versao(db.get(), principal, *contagens_));
  return ler_tabelas(db.get(), &leitura);
}

}  // namespace cvl::sqlite
