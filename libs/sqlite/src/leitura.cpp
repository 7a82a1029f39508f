#include <chrono>
#include <limits>
#include <string>
#include <variant>

#include "cvl/core/dialeto.hpp"
#include "cvl/core/texto.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace {

using Relogio = std::chrono::steady_clock;

// The largest value that a JSON number holds exactly; integers beyond it travel as digits.
constexpr std::int64_t kMaiorInteiroExato = 9007199254740991;

std::uint64_t ms_desde(Relogio::time_point inicio) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Relogio::now() - inicio).count());
}

// SQLite takes a negative OFFSET as 0, which would turn a huge offset into the first page.
std::int64_t como_inteiro_sql(std::uint64_t n) {
  constexpr auto kMaior = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > kMaior ? kMaior : n);
}

Resultado<void> ligar_pagina(sqlite3* db, sqlite3_stmt* stmt, const PedidoDePagina& pedido) {
  if (sqlite3_bind_parameter_count(stmt) != 2) {
    return std::unexpected(
        traduzir_erro_sqlite(falha_da_camada("the page statement does not take two parameters")));
  }
  if (sqlite3_bind_int64(stmt, 1, como_inteiro_sql(pedido.limit)) != SQLITE_OK ||
      sqlite3_bind_int64(stmt, 2, como_inteiro_sql(pedido.offset)) != SQLITE_OK) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
  }
  return {};
}

Resultado<void> exigir_sem_parametros(sqlite3_stmt* stmt) {
  if (sqlite3_bind_parameter_count(stmt) > 0) {
    return std::unexpected(
        traduzir_erro_sqlite(falha_da_camada("the statement expects parameters and none are bound")));
  }
  return {};
}

// At most the bytes that a cell takes in an MCP answer, where the page's JSON is itself a JSON text: a quote
// or backslash of a text becomes four bytes, a control character seven, and so on; plus its separator.
std::uint64_t tamanho_na_resposta(const Cell& celula) {
  constexpr std::uint64_t kNumero = 26;
  if (const auto* texto = std::get_if<std::string>(&celula)) {
    std::uint64_t n = 5 + texto->size();
    for (const char c : *texto) {
      if (c == '"' || c == '\\') n += 3;
      if (static_cast<unsigned char>(c) < 0x20) n += 6;
    }
    return n;
  }
  if (const auto* grande = std::get_if<BigInt>(&celula)) return 20 + grande->digits.size();
  if (std::holds_alternative<Blob>(celula)) return 20 + kNumero;
  return kNumero;
}

// Adds the cells of one row (and its rowid) to `tamanho`, and fails once the page passes the answer's limit.
class MedidaDaPagina {
 public:
  Resultado<void> somar(const std::vector<Cell>& linha, bool com_rowid) {
    tamanho_ += 4 + (com_rowid ? 22 : 0);
    for (const Cell& celula : linha)
      tamanho_ += tamanho_na_resposta(celula);
    if (tamanho_ <= kLimiteDaResposta) return {};
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument)
            .com_detalhe("message", "a resposta passaria de 64 MiB: selecione menos linhas ou colunas"));
  }

 private:
  std::uint64_t tamanho_ = 0;
};

Resultado<std::vector<Cell>> celulas_da_linha(sqlite3_stmt* stmt, int primeira, int quantas,
                                              MedidaDaPagina& medida, bool com_rowid = false) {
  std::vector<Cell> linha;
  linha.reserve(static_cast<std::size_t>(quantas));
  for (int i = primeira; i < primeira + quantas; ++i)
    linha.push_back(celula_de_valor(stmt, i));
  CVL_TRY(medida.somar(linha, com_rowid));
  return linha;
}

std::vector<Column> colunas_do_resultado(sqlite3_stmt* stmt) {
  std::vector<Column> colunas;
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* nome = sqlite3_column_name(stmt, i);
    const char* declarado = sqlite3_column_decltype(stmt, i);
    colunas.push_back(Column{.name = utf8_com_perdas(nome == nullptr ? "" : nome),
                             .type = declarado == nullptr ? ColumnType::Text : afinidade(declarado),
                             .primaryKey = false});
  }
  return colunas;
}

// The first word folded to capitals, as the statement classification reads it.
bool roda_sem_envoltorio(std::string_view sql) {
  const std::string palavra = maiusculas_ascii(primeira_palavra(sql));
  return palavra == "PRAGMA" || palavra == "EXPLAIN";
}

// PRAGMA and EXPLAIN cannot stand inside a subquery: they run as they are, every row is stepped to count
// them, and only the rows of the page are kept.
Resultado<Page> ler_sem_envoltorio(sqlite3* db, std::string_view sql, const PedidoDePagina& pedido,
                                   Relogio::time_point inicio) {
  std::string_view resto;
  Preparada stmt = CVL_TRY(preparar(db, sql, &resto));
  {
    Preparada seguinte = CVL_TRY(preparar(db, resto));
    if (seguinte) {
      return std::unexpected(traduzir_erro_sqlite(falha_da_camada("a read runs one statement only")));
    }
  }
  CVL_TRY(exigir_sem_parametros(stmt.get()));
  Page pagina;
  pagina.columns = colunas_do_resultado(stmt.get());
  const int n = static_cast<int>(pagina.columns.size());
  std::uint64_t indice = 0;
  MedidaDaPagina medida;
  while (CVL_TRY(passo(db, stmt.get())) == SQLITE_ROW) {
    if (indice >= pedido.offset && indice - pedido.offset < pedido.limit) {
      pagina.rows.push_back(CVL_TRY(celulas_da_linha(stmt.get(), 0, n, medida)));
    }
    ++indice;
  }
  pagina.total = indice;
  pagina.elapsedMs = ms_desde(inicio);
  return pagina;
}

}  // namespace

Cell celula_de_valor(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
      const std::int64_t v = sqlite3_column_int64(stmt, i);
      if (v >= -kMaiorInteiroExato && v <= kMaiorInteiroExato) return v;
      return BigInt{std::to_string(v)};
    }
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const auto tamanho = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      return utf8_com_perdas(std::string_view(bytes == nullptr ? "" : bytes, tamanho));
    }
    case SQLITE_BLOB:
      return Blob{static_cast<std::uint64_t>(sqlite3_column_bytes(stmt, i))};
    default:
      return Null{};
  }
}

Resultado<Page> MotorSqlite::ler_pagina(const std::filesystem::path& pasta, std::string_view tabela,
                                        const PedidoDePagina& pedido) const {
  CVL_TRY(validar_limite(pedido.limit));
  const std::filesystem::path principal = CVL_TRY(achar_principal(pasta));
  Conexao db = CVL_TRY(abrir_leitura(principal));
  const auto inicio = Relogio::now();

  const std::optional<Table> achada = CVL_TRY(ler_tabela_do_usuario(db.get(), tabela));
  if (!achada) {
    return std::unexpected(novo_erro(CodigoDeErro::sql, "no such table: " + std::string(tabela)));
  }
  std::string ordem;
  if (pedido.ordem) {
    if (achar_coluna(*achada, pedido.ordem->coluna) == nullptr) {
      return std::unexpected(novo_erro(CodigoDeErro::sql, "no such column: " + pedido.ordem->coluna));
    }
    ordem = " ORDER BY " + citar_identificador(pedido.ordem->coluna) +
            (pedido.ordem->descendente ? " DESC" : " ASC");
  }

  // The columns by name, not "*": a generated column is in "*" but not in the table's column list, and
  // would shift every cell after it under the wrong header.
  std::string colunas;
  for (const Column& coluna : achada->columns) {
    if (!colunas.empty()) colunas += ", ";
    colunas += citar_identificador(coluna.name);
  }
  const std::string cauda = " FROM " + citar_identificador(achada->name) + ordem + " LIMIT ?1 OFFSET ?2";

  // A WITHOUT ROWID table has no rowid: its page is read without rowids.
  bool com_rowid = true;
  Resultado<Preparada> preparada = preparar(db.get(), "SELECT rowid, " + colunas + cauda);
  if (!preparada) {
    com_rowid = false;
    preparada = preparar(db.get(), "SELECT " + colunas + cauda);
  }
  Preparada stmt = CVL_TRY(std::move(preparada));
  CVL_TRY(ligar_pagina(db.get(), stmt.get(), pedido));

  Page pagina;
  const int n = static_cast<int>(achada->columns.size());
  MedidaDaPagina medida;
  while (CVL_TRY(passo(db.get(), stmt.get())) == SQLITE_ROW) {
    if (com_rowid) {
      // A column of the table's own named rowid stands in for the rowid; only an integer can name a row.
      if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER) {
        return std::unexpected(
            traduzir_erro_sqlite(falha_da_camada("the rowid column holds a non-integer value")));
      }
      pagina.rowIds.push_back(sqlite3_column_int64(stmt.get(), 0));
    }
    pagina.rows.push_back(CVL_TRY(celulas_da_linha(stmt.get(), com_rowid ? 1 : 0, n, medida, com_rowid)));
  }
  pagina.columns = achada->columns;
  pagina.total = achada->rowCount;
  pagina.elapsedMs = ms_desde(inicio);
  return pagina;
}

Resultado<Page> MotorSqlite::executar_leitura(const std::filesystem::path& pasta, const Instrucao& instrucao,
                                              const PedidoDePagina& pedido) const {
  const std::filesystem::path principal = CVL_TRY(achar_principal(pasta));
  Conexao db = CVL_TRY(abrir_leitura(principal));
  CVL_TRY(validar_limite(pedido.limit));
  if (!instrucao.somente_leitura) {
    return std::unexpected(novo_erro(CodigoDeErro::read_only,
                                     "conexao de leitura: instrucao de escrita vai por executar_escrita"));
  }
  const auto inicio = Relogio::now();
  const std::string& s = instrucao.sql;

  {
    Resultado<Preparada> sonda = preparar(db.get(), s);
    if (!sonda) {
      if (const std::optional<DialetoTop> top = verificar_dialeto(s)) {
        Erro erro = novo_erro(CodigoDeErro::unsupported_dialect).com_detalhe("construcao", "TOP");
        if (top->sugestao) erro = std::move(erro).com_detalhe("sugestao", *top->sugestao);
        return std::unexpected(std::move(erro));
      }
      return std::unexpected(std::move(sonda).error());
    }
  }
  if (roda_sem_envoltorio(s)) return ler_sem_envoltorio(db.get(), s, pedido, inicio);

  Page pagina;
  {
    Preparada contagem = CVL_TRY(preparar(db.get(), "SELECT COUNT(*) FROM (" + s + ")"));
    CVL_TRY(exigir_sem_parametros(contagem.get()));
    if (CVL_TRY(passo(db.get(), contagem.get())) != SQLITE_ROW ||
        sqlite3_column_type(contagem.get(), 0) != SQLITE_INTEGER) {
      return std::unexpected(traduzir_erro_sqlite(falha_da_camada("the count gave no integer row")));
    }
    pagina.total = static_cast<std::uint64_t>(sqlite3_column_int64(contagem.get(), 0));
  }
  Preparada stmt = CVL_TRY(preparar(db.get(), "SELECT * FROM (" + s + ") LIMIT ?1 OFFSET ?2"));
  pagina.columns = colunas_do_resultado(stmt.get());
  CVL_TRY(ligar_pagina(db.get(), stmt.get(), pedido));
  const int n = static_cast<int>(pagina.columns.size());
  MedidaDaPagina medida;
  while (CVL_TRY(passo(db.get(), stmt.get())) == SQLITE_ROW)
    pagina.rows.push_back(CVL_TRY(celulas_da_linha(stmt.get(), 0, n, medida)));
  pagina.elapsedMs = ms_desde(inicio);
  return pagina;
}

}  // namespace cvl::sqlite
