// The engine's reads: table pages and read statements, each bounded in size and time.
#include <algorithm>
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

Resultado<void> ligar_pagina(sqlite3* db, sqlite3_stmt* stmt, std::uint64_t limit, std::uint64_t offset) {
  if (sqlite3_bind_parameter_count(stmt) != 2) {
    return std::unexpected(
        traduzir_erro_sqlite(falha_da_camada("the page statement does not take two parameters")));
  }
  if (sqlite3_bind_int64(stmt, 1, como_inteiro_sql(limit)) != SQLITE_OK ||
      sqlite3_bind_int64(stmt, 2, como_inteiro_sql(offset)) != SQLITE_OK) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
  }
  return {};
}

Resultado<void> ligar_pagina(sqlite3* db, sqlite3_stmt* stmt, const PedidoDePagina& pedido) {
  return ligar_pagina(db, stmt, pedido.limit, pedido.offset);
}

// The text of column `i` of the current row; none for NULL.
std::optional<std::string> texto_ou_nada(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) == SQLITE_NULL) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return std::string(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
}

// The keys that put the rows of equal sort values in one fixed order, so that a page read backwards from the
// end holds the same rows as the page read forwards: the rowid (under a name that no column of the table
// takes) or, in a table without rowid, its primary key under the key's own collations. Empty when neither can
// be named; such a table is read only forwards.
Resultado<std::vector<std::string>> chaves_de_desempate(sqlite3* db, const Table& tabela,
                                                        const NomeDoRowid& rowid) {
  std::vector<std::string> chaves;
  if (!rowid.sem_rowid) {
    if (rowid.nome) chaves.emplace_back(*rowid.nome);
    return chaves;
  }
  std::optional<std::string> indice;
  {
    Preparada lista = CVL_TRY(
        preparar_com_nome(db, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'pk'", tabela.name));
    if (CVL_TRY(passo(db, lista.get())) == SQLITE_ROW) indice = texto_ou_nada(lista.get(), 0);
  }
  if (!indice) return chaves;
  Preparada colunas = CVL_TRY(preparar_com_nome(
      db, "SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", *indice));
  while (CVL_TRY(passo(db, colunas.get())) == SQLITE_ROW) {
    const std::optional<std::string> nome = texto_ou_nada(colunas.get(), 0);
    const std::optional<std::string> colacao = texto_ou_nada(colunas.get(), 1);
    if (!nome) return std::vector<std::string>{};
    chaves.push_back(citar_identificador(*nome) +
                     (colacao ? " COLLATE " + citar_identificador(*colacao) : ""));
  }
  return chaves;
}

std::string clausula_de_ordem(const Ordem& ordem, const std::vector<std::string>& desempate, bool inversa) {
  const bool descendente = ordem.descendente != inversa;
  const char* sentido = descendente ? " DESC" : " ASC";
  std::string clausula = " ORDER BY " + citar_identificador(ordem.coluna) + sentido;
  for (const std::string& chave : desempate)
    clausula += ", " + chave + sentido;
  return clausula;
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

// A column without a declared type (an expression, an aggregate) is typed later by its values.
std::vector<Column> colunas_do_resultado(sqlite3_stmt* stmt) {
  std::vector<Column> colunas;
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const char* nome = sqlite3_column_name(stmt, i);
    const char* declarado = sqlite3_column_decltype(stmt, i);
    colunas.push_back(Column{.name = utf8_com_perdas(nome == nullptr ? "" : nome),
                             .type = declarado == nullptr ? ColumnType::Unknown : afinidade(declarado),
                             .primaryKey = false});
  }
  return colunas;
}

std::optional<ColumnType> tipo_do_valor(const Cell& celula) {
  if (std::holds_alternative<std::int64_t>(celula) || std::holds_alternative<BigInt>(celula)) {
    return ColumnType::Integer;
  }
  if (std::holds_alternative<double>(celula)) return ColumnType::Real;
  if (std::holds_alternative<std::string>(celula)) return ColumnType::Text;
  if (std::holds_alternative<Blob>(celula)) return ColumnType::Blob;
  return std::nullopt;
}

// Each column that SQLite knows no declared type for takes the class of its first value on the page that is
// not NULL; it stays Unknown when there is none.
void tipar_pelos_valores(sqlite3_stmt* stmt, Page& pagina) {
  for (std::size_t i = 0; i < pagina.columns.size(); ++i) {
    if (sqlite3_column_decltype(stmt, static_cast<int>(i)) != nullptr) continue;
    for (const std::vector<Cell>& linha : pagina.rows) {
      if (const std::optional<ColumnType> tipo = tipo_do_valor(linha[i])) {
        pagina.columns[i].type = *tipo;
        break;
      }
    }
  }
}

Erro instrucao_de_escrita() {
  return novo_erro(CodigoDeErro::read_only,
                   "conexao de leitura: instrucao de escrita vai por executar_escrita");
}

// What follows the first statement of a read may only be white space, comments and semicolons. Whatever else
// stands there, even a text that SQLite refuses, is a second statement.
Resultado<void> exigir_uma_instrucao(sqlite3* db, std::string_view resto) {
  const Resultado<Preparada> seguinte = preparar(db, resto);
  if (!seguinte || *seguinte) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_camada("a read runs one statement only")));
  }
  return {};
}

// The first statement of the text (`primeira`, up to what follows it) as it stands inside the parentheses of
// a subquery: without its closing semicolon, a block comment left open closed, and a line break before the
// parenthesis that ends a line comment.
std::string para_subconsulta(std::string_view primeira) {
  if (primeira.ends_with(';')) primeira.remove_suffix(1);
  std::string texto(primeira);
  if (sqlite3_complete((texto + "\n;").c_str()) == 0) texto += "*/";
  texto += '\n';
  return texto;
}

// SQLite's own functions whose value is not fixed by the database's rows.
bool depende_de_mais_que_o_arquivo(const std::string& funcao) {
  static constexpr std::string_view kFuncoes[] = {
      "RANDOM",    "RANDOMBLOB",   "CHANGES",      "TOTAL_CHANGES",    "LAST_INSERT_ROWID",
      "DATE",      "TIME",         "DATETIME",     "JULIANDAY",        "STRFTIME",
      "UNIXEPOCH", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"};
  const std::string nome = maiusculas_ascii(funcao);
  return std::ranges::find(kFuncoes, std::string_view(nome)) != std::end(kFuncoes);
}

// The first word folded to capitals, as the statement classification reads it.
bool roda_sem_envoltorio(std::string_view sql) {
  const std::string palavra = maiusculas_ascii(primeira_palavra(sql));
  return palavra == "PRAGMA" || palavra == "EXPLAIN";
}

// PRAGMA and EXPLAIN cannot stand inside a subquery: they run as they are (`stmt`, prepared from the start
// of the text up to `resto`), every row is stepped to count them, and only the rows of the page are kept.
Resultado<Page> ler_sem_envoltorio(sqlite3* db, Preparada stmt, std::string_view resto,
                                   const PedidoDePagina& pedido, Relogio::time_point inicio) {
  CVL_TRY(exigir_uma_instrucao(db, resto));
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
  tipar_pelos_valores(stmt.get(), pagina);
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
  const LeituraDoMotor db = CVL_TRY(ler_copia(principal));
  const auto inicio = Relogio::now();
  // One read transaction from the count to the last row: a page read from the end is placed by the count.
  // Closing the connection ends it.
  const LeituraVersionada leitura = CVL_TRY(ler_com_versao(db.get(), principal, *contagens_));

  const std::optional<Table> achada = CVL_TRY(ler_tabela_do_usuario(db.get(), tabela, &leitura));
  if (!achada) {
    return std::unexpected(novo_erro(CodigoDeErro::sql, "no such table: " + std::string(tabela)));
  }
  const NomeDoRowid rowid = CVL_TRY(nome_do_rowid(db.get(), achada->name));
  std::string ordem;
  // A page in the second half of the table is read from the end: the mirrored page in the opposite order,
  // whose rows are then turned around. Both directions break ties by the same keys, so the rows and their
  // order are those of the forward read.
  bool inversa = false;
  std::uint64_t limit = pedido.limit;
  std::uint64_t offset = pedido.offset;
  if (pedido.ordem) {
    if (achar_coluna(*achada, pedido.ordem->coluna) == nullptr) {
      return std::unexpected(novo_erro(CodigoDeErro::sql, "no such column: " + pedido.ordem->coluna));
    }
    const std::vector<std::string> desempate = CVL_TRY(chaves_de_desempate(db.get(), *achada, rowid));
    const std::uint64_t total = achada->rowCount;
    inversa = !desempate.empty() && pedido.offset > total / 2;
    if (inversa) {
      const std::uint64_t fim =
          pedido.offset >= total ? total : std::min(total, pedido.offset + pedido.limit);
      const std::uint64_t inicio_da_pagina = std::min(pedido.offset, total);
      limit = fim - inicio_da_pagina;
      offset = total - fim;
    }
    ordem = clausula_de_ordem(*pedido.ordem, desempate, inversa);
  }

  // The columns by name, not "*": a generated column is in "*" but not in the table's column list, and
  // would shift every cell after it under the wrong header.
  std::string colunas;
  for (const Column& coluna : achada->columns) {
    if (!colunas.empty()) colunas += ", ";
    colunas += citar_identificador(coluna.name);
  }
  const std::string cauda = " FROM " + citar_identificador(achada->name) + ordem + " LIMIT ?1 OFFSET ?2";

  // A WITHOUT ROWID table has no rowid, and one whose columns take all of the rowid's names has none that a
  // statement can read: their pages are read without rowids.
  const bool com_rowid = rowid.nome.has_value();
  Preparada stmt = CVL_TRY(preparar(
      db.get(), "SELECT " + (com_rowid ? std::string(*rowid.nome) + ", " : std::string()) + colunas + cauda));
  CVL_TRY(ligar_pagina(db.get(), stmt.get(), limit, offset));

  Page pagina;
  const int n = static_cast<int>(achada->columns.size());
  MedidaDaPagina medida;
  while (CVL_TRY(passo(db.get(), stmt.get())) == SQLITE_ROW) {
    if (com_rowid) pagina.rowIds.push_back(sqlite3_column_int64(stmt.get(), 0));
    pagina.rows.push_back(CVL_TRY(celulas_da_linha(stmt.get(), com_rowid ? 1 : 0, n, medida, com_rowid)));
  }
  if (inversa) {
    std::ranges::reverse(pagina.rows);
    std::ranges::reverse(pagina.rowIds);
  }
  pagina.columns = achada->columns;
  pagina.total = achada->rowCount;
  pagina.elapsedMs = ms_desde(inicio);
  return pagina;
}

Resultado<Page> MotorSqlite::executar_leitura(const std::filesystem::path& pasta, const Instrucao& instrucao,
                                              const PedidoDePagina& pedido) const {
  const std::filesystem::path principal = CVL_TRY(achar_principal(pasta));
  CVL_TRY(validar_limite(pedido.limit));
  if (!instrucao.somente_leitura) return std::unexpected(instrucao_de_escrita());
  const std::string& s = instrucao.sql;
  // A statement run as it is (a PRAGMA may set how its connection behaves) gets a connection of its own; a
  // wrapped one is a single query inside a subquery, which leaves its connection as it found it.
  const LeituraDoMotor db = roda_sem_envoltorio(s)
                                ? LeituraDoMotor(CVL_TRY(abrir_leitura(principal)), nullptr)
                                : CVL_TRY(ler_copia(principal));
  const auto inicio = Relogio::now();
  const LimiteDeTamanho limite(db.get());

  std::string consulta;
  {
    std::string_view resto;
    Resultado<Preparada> sonda = preparar(db.get(), s, &resto);
    if (!sonda) {
      if (const std::optional<DialetoTop> top = verificar_dialeto(s)) {
        Erro erro = novo_erro(CodigoDeErro::unsupported_dialect).com_detalhe("construcao", "TOP");
        if (top->sugestao) erro = std::move(erro).com_detalhe("sugestao", *top->sugestao);
        return std::unexpected(std::move(erro));
      }
      return std::unexpected(std::move(sonda).error());
    }
    // A statement run as it is: the probe is the very statement that reads.
    if (roda_sem_envoltorio(s)) return ler_sem_envoltorio(db.get(), std::move(*sonda), resto, pedido, inicio);
    // What the subquery below would refuse is refused here, so that the error speaks of the text as typed and
    // not of the wrapper: a write classed as a read (WITH ... DELETE) and a second statement.
    if (sqlite3_stmt_readonly(sonda->get()) == 0) return std::unexpected(instrucao_de_escrita());
    CVL_TRY(exigir_uma_instrucao(db.get(), resto));
    consulta = para_subconsulta(std::string_view(s).substr(0, s.size() - resto.size()));
  }

  // The count and the page in one read transaction, so that the total is that of the rows paged.
  const LeituraVersionada leitura = CVL_TRY(ler_com_versao(db.get(), principal, *contagens_));
  Page pagina;
  const std::string chave = "consulta:" + s;
  // Only a statement without such functions ever has its count kept, so a kept one needs no look at it.
  if (const auto guardado = leitura.guardado(chave)) {
    pagina.total = *guardado;
  } else {
    std::vector<std::string> funcoes;
    Preparada contagem =
        CVL_TRY(preparar_anotando_funcoes(db.get(), "SELECT COUNT(*) FROM (" + consulta + ")", funcoes));
    CVL_TRY(exigir_sem_parametros(contagem.get()));
    const auto contar = [&]() -> Resultado<std::uint64_t> {
      if (CVL_TRY(passo(db.get(), contagem.get())) != SQLITE_ROW ||
          sqlite3_column_type(contagem.get(), 0) != SQLITE_INTEGER) {
        return std::unexpected(traduzir_erro_sqlite(falha_da_camada("the count gave no integer row")));
      }
      return static_cast<std::uint64_t>(sqlite3_column_int64(contagem.get(), 0));
    };
    // A statement whose rows depend on more than the file (the clock, chance, the connection) is counted
    // every time.
    pagina.total = std::ranges::any_of(funcoes, depende_de_mais_que_o_arquivo)
                       ? CVL_TRY(contar())
                       : CVL_TRY(leitura.contar_e_guardar(chave, contar));
  }
  Preparada stmt = CVL_TRY(preparar(db.get(), "SELECT * FROM (" + consulta + ") LIMIT ?1 OFFSET ?2"));
  pagina.columns = colunas_do_resultado(stmt.get());
  CVL_TRY(ligar_pagina(db.get(), stmt.get(), pedido));
  const int n = static_cast<int>(pagina.columns.size());
  MedidaDaPagina medida;
  while (CVL_TRY(passo(db.get(), stmt.get())) == SQLITE_ROW)
    pagina.rows.push_back(CVL_TRY(celulas_da_linha(stmt.get(), 0, n, medida)));
  tipar_pelos_valores(stmt.get(), pagina);
  pagina.elapsedMs = ms_desde(inicio);
  return pagina;
}

}  // namespace cvl::sqlite
