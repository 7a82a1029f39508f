// The engine's writes: write statements and the one-cell edit.
#include <string>

#include "cvl/core/texto.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace {

// A signed 64-bit decimal: an optional sign, digits only, in range.
std::optional<std::int64_t> inteiro_de_digitos(std::string_view texto) {
  const bool negativo = texto.starts_with('-');
  if (negativo) texto.remove_prefix(1);
  if (negativo && texto.starts_with('+')) return std::nullopt;
  const std::optional<std::uint64_t> modulo = ler_decimal_u64(texto);
  if (!modulo) return std::nullopt;
  constexpr std::uint64_t kMaior = 9223372036854775807ULL;
  if (negativo) {
    if (*modulo > kMaior + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - *modulo);
  }
  if (*modulo > kMaior) return std::nullopt;
  return static_cast<std::int64_t>(*modulo);
}

// Which values a column of this class takes; the classes not named take every value.
bool aceita(ColumnType tipo, const Cell& valor) {
  switch (tipo) {
    case ColumnType::Integer:
      return std::holds_alternative<Null>(valor) || std::holds_alternative<std::int64_t>(valor) ||
             std::holds_alternative<BigInt>(valor);
    case ColumnType::Real:
      return std::holds_alternative<Null>(valor) || std::holds_alternative<std::int64_t>(valor) ||
             std::holds_alternative<double>(valor);
    default:
      return true;
  }
}

Erro valor_recusado(std::string_view coluna) {
  return novo_erro(CodigoDeErro::invalid_argument).com_detalhe("column", std::string(coluna));
}

// Binds the value of a cell. A blob carries only its length and a malformed big integer names no number:
// writing NULL in their place would lose the stored value while reporting success.
Resultado<void> ligar_celula(sqlite3* db, sqlite3_stmt* stmt, int i, const Cell& valor,
                             std::string_view coluna) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<Null>(valor)) {
    rc = sqlite3_bind_null(stmt, i);
  } else if (const auto* inteiro = std::get_if<std::int64_t>(&valor)) {
    rc = sqlite3_bind_int64(stmt, i, *inteiro);
  } else if (const auto* real = std::get_if<double>(&valor)) {
    rc = sqlite3_bind_double(stmt, i, *real);
  } else if (const auto* texto = std::get_if<std::string>(&valor)) {
    rc = sqlite3_bind_text64(stmt, i, texto->data(), texto->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (std::holds_alternative<Blob>(valor)) {
    return std::unexpected(valor_recusado(coluna).com_detalhe(
        "message", "um blob chega so com o tamanho e nao pode ser gravado"));
  } else {
    const std::string& digitos = std::get<BigInt>(valor).digits;
    const std::optional<std::int64_t> numero = inteiro_de_digitos(digitos);
    if (!numero) {
      return std::unexpected(valor_recusado(coluna).com_detalhe(
          "message", "inteiro invalido (64 bits com sinal): " + utf8_com_perdas(digitos)));
    }
    rc = sqlite3_bind_int64(stmt, i, *numero);
  }
  if (rc != SQLITE_OK) return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
  return {};
}

// The test that the column still holds the value that the page showed. A blob came to the page as its length
// alone; a text is compared byte for byte, whatever the column's collation; a number as SQLite compares
// numbers (5 matches 5.0).
std::string condicao_do_valor(const std::string& coluna, const Cell& anterior) {
  if (std::holds_alternative<Blob>(anterior)) {
    return "typeof(" + coluna + ") = 'blob' AND length(" + coluna + ") = ?3";
  }
  return coluna + " IS ?3 COLLATE BINARY";
}

Resultado<void> ligar_anterior(sqlite3* db, sqlite3_stmt* stmt, int i, const Cell& anterior,
                               std::string_view coluna) {
  if (const auto* blob = std::get_if<Blob>(&anterior)) {
    if (sqlite3_bind_int64(stmt, i, static_cast<std::int64_t>(blob->bytes)) != SQLITE_OK) {
      return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
    }
    return {};
  }
  return ligar_celula(db, stmt, i, anterior, coluna);
}

}  // namespace

Resultado<void> truncar_wal(sqlite3* db, const Traducao& traducao) {
  Preparada stmt = CVL_TRY(preparar(db, "PRAGMA wal_checkpoint='TRUNCATE'", nullptr, traducao));
  if (CVL_TRY(passo(db, stmt.get(), traducao)) != SQLITE_ROW) return {};
  // The row is (busy, frames in the log, frames checkpointed); -1 frames outside WAL mode. A change that
  // is only in the log must not be taken for written: the caller copies the main file alone.
  const bool ocupado = sqlite3_column_int64(stmt.get(), 0) != 0;
  if (ocupado || sqlite3_column_int64(stmt.get(), 1) != sqlite3_column_int64(stmt.get(), 2)) {
    return std::unexpected(
        novo_erro(CodigoDeErro::database_locked, "checkpoint incompleto: a mudanca ficou so no -wal"));
  }
  return {};
}

Resultado<std::uint64_t> MotorSqlite::executar_escrita(const std::filesystem::path& pasta,
                                                       const Instrucao& instrucao) const {
  const std::filesystem::path principal = CVL_TRY(achar_principal(pasta));
  if (instrucao.somente_leitura) {
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument, "instrucao de leitura nao passa pelo caminho de escrita"));
  }
  Conexao db = CVL_TRY(abrir_escrita(principal));
  const LimiteDeTamanho limite(db.get());

  std::string_view resto = instrucao.sql;
  while (!resto.empty()) {
    std::string_view seguinte;
    Preparada stmt = CVL_TRY(preparar(db.get(), resto, &seguinte, kTraducaoDaEscrita));
    if (stmt) CVL_TRY(passo(db.get(), stmt.get(), kTraducaoDaEscrita));
    if (seguinte.size() >= resto.size()) break;
    resto = seguinte;
  }
  // A transaction that the text opened and left open would be rolled back at close: the rows it reports
  // were never kept.
  if (sqlite3_get_autocommit(db.get()) == 0) {
    Preparada desfaz = CVL_TRY(preparar(db.get(), "ROLLBACK"));
    CVL_TRY(passo(db.get(), desfaz.get()));
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument, "transacao aberta sem COMMIT: a mudanca foi desfeita"));
  }
  const auto mudancas = static_cast<std::uint64_t>(sqlite3_changes64(db.get()));
  CVL_TRY(truncar_wal(db.get()));
  return mudancas;
}

Resultado<void> atualizar_celula(sqlite3* db, std::string_view tabela, std::int64_t rowid,
                                 std::string_view coluna, const Cell& valor,
                                 const std::optional<Cell>& anterior, const Traducao& traducao) {
  const std::optional<std::vector<Column>> colunas = CVL_TRY(ler_colunas_do_usuario(db, tabela));
  if (!colunas) {
    return std::unexpected(novo_erro(CodigoDeErro::sql, "no such table: " + std::string(tabela)));
  }
  const Column* alvo = achar_coluna(*colunas, coluna);
  if (alvo == nullptr) {
    return std::unexpected(novo_erro(CodigoDeErro::sql, "no such column: " + std::string(coluna)));
  }
  if (!aceita(alvo->type, valor)) {
    return std::unexpected(
        valor_recusado(coluna).com_detalhe("expected", std::string(texto_do_tipo(alvo->type))));
  }
  // The rowid that the page gave is the row's own, read under a name that no column takes; a table declared
  // WITHOUT ROWID keeps "rowid", which SQLite refuses in its own words.
  const NomeDoRowid nome = CVL_TRY(nome_do_rowid(db, tabela));
  if (!nome.sem_rowid && !nome.nome) {
    return std::unexpected(novo_erro(CodigoDeErro::sql, "a tabela " + std::string(tabela) +
                                                            " tem colunas rowid, _rowid_ e oid: nenhuma "
                                                            "linha pode ser achada pelo rowid"));
  }
  std::string sql = "UPDATE " + citar_identificador(tabela) + " SET " + citar_identificador(coluna) +
                    " = ?1 WHERE " + std::string(nome.nome.value_or("rowid")) + " = ?2";
  if (anterior) sql += " AND " + condicao_do_valor(citar_identificador(coluna), *anterior);

  {
    Preparada stmt = CVL_TRY(preparar(db, sql, nullptr, traducao));
    if (sqlite3_bind_parameter_count(stmt.get()) != (anterior ? 3 : 2)) {
      return std::unexpected(
          traduzir_erro_sqlite(falha_da_camada("the update does not take its parameters"), traducao));
    }
    CVL_TRY(ligar_celula(db, stmt.get(), 1, valor, coluna));
    if (sqlite3_bind_int64(stmt.get(), 2, rowid) != SQLITE_OK) {
      return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db), traducao));
    }
    if (anterior) CVL_TRY(ligar_anterior(db, stmt.get(), 3, *anterior, coluna));
    if (CVL_TRY(passo(db, stmt.get(), traducao)) != SQLITE_DONE) {
      return std::unexpected(traduzir_erro_sqlite(falha_da_camada("the update returned a row"), traducao));
    }
  }
  if (sqlite3_changes64(db) == 0) {
    if (anterior) {
      // Deleted, or changed by someone else, or its rowid given to another record since the page was read.
      return std::unexpected(novo_erro(CodigoDeErro::database_not_found,
                                       "a linha com rowid " + std::to_string(rowid) + " em " +
                                           std::string(tabela) +
                                           " mudou desde que foi mostrada: " + std::string(coluna) +
                                           " nao tem mais o valor mostrado; nada foi "
                                           "gravado"));
    }
    return std::unexpected(
        novo_erro(CodigoDeErro::database_not_found,
                  "nenhuma linha com rowid " + std::to_string(rowid) + " em " + std::string(tabela)));
  }
  return {};
}

Resultado<void> MotorSqlite::gravar_celula(const std::filesystem::path& pasta, std::string_view tabela,
                                           std::int64_t rowid, std::string_view coluna, const Cell& valor,
                                           const std::optional<Cell>& anterior) const {
  const std::filesystem::path principal = CVL_TRY(achar_principal(pasta));
  Conexao db = CVL_TRY(abrir_escrita(principal));
  CVL_TRY(atualizar_celula(db.get(), tabela, rowid, coluna, valor, anterior));
  return truncar_wal(db.get());
}

}  // namespace cvl::sqlite
