// The engine's inside: connections and statements with their owners, the opens, the translation of SQLite
// failures into `Erro`, and the routines that the five operations share. Only the engine and its tests use
// this header. A connection and its statements belong to the one call that opened them and are used on one
// thread; every statement is finalized before its connection closes.
#pragma once

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/sqlite/conexao_mantida.hpp"
#include "cvl/sqlite/motor.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"

namespace cvl::sqlite {

// Owners.

// When a connection's statements must stop: its deadline, fixed at the open, and the stop of the call that
// opened it. SQLite's progress handler reads it while a statement runs.
struct Vigia {
  std::chrono::steady_clock::time_point fim;
  std::stop_token parada;
};

struct FechaConexao {
  void operator()(sqlite3* db) const noexcept;
  // Lives as long as the connection that points its progress handler at it.
  std::shared_ptr<const Vigia> vigia;
};
struct FinalizaPreparada {
  void operator()(sqlite3_stmt* stmt) const noexcept;
};

// One open connection. Declare it before the statements prepared on it, so that they are finalized first.
using Conexao = std::unique_ptr<sqlite3, FechaConexao>;
// One prepared statement; empty when the text held only white space or comments.
using Preparada = std::unique_ptr<sqlite3_stmt, FinalizaPreparada>;

// Failures of the SQLite layer.

// A failure, as `traduzir_erro_sqlite` reads it.
struct FalhaSqlite {
  std::string texto;
  // The statement was stopped by its deadline or its call's stop, not refused by SQLite.
  bool interrompida = false;
  // SQLite's extended result code; SQLITE_ERROR for a failure found by the engine itself.
  int codigo = SQLITE_ERROR;
};

// How failures are told apart. The engine's statements on working copies go by SQLite's text (what the
// window and the tools have always answered); on the write path a copy that refuses to be written (it keeps
// its file's mode) is `permission_denied`, as a cell edit of that file answers. The
// operations on a user's file go by the result code: a lock, damage, or a refusal of the file, its folder or
// the disk (`permission_denied`); anything else is `resto`: `permission_denied` for a whole-file operation,
// `sql` for a cell edit made in the file (a constraint, a trigger that raised: what the same edit of a
// working copy answers).
struct Traducao {
  bool pelo_codigo = false;
  // The code of a failure that no rule places.
  CodigoDeErro resto = CodigoDeErro::sql;
  // SQLITE_READONLY is the file's refusal (the write path), not a statement's (a read connection's).
  bool somente_leitura_negada = false;
};
inline constexpr Traducao kTraducaoDoMotor{};
inline constexpr Traducao kTraducaoDaEscrita{.somente_leitura_negada = true};
inline constexpr Traducao kTraducaoDoArquivo{.pelo_codigo = true, .resto = CodigoDeErro::permission_denied};
inline constexpr Traducao kTraducaoDaEdicao{.pelo_codigo = true, .resto = CodigoDeErro::sql};

// SQLite's message for the connection right after the failing call.
FalhaSqlite falha_da_conexao(sqlite3* db);
// A failure found by the engine itself while talking to SQLite: a short English description.
FalhaSqlite falha_da_camada(std::string descricao);

// "timeout" for an interrupted statement, "invalid_argument" for a text or blob past the length limit, else
// "database_locked" or "corrupt" (by the result code when `traducao.pelo_codigo`, else by the text;
// "permission_denied" for SQLITE_READONLY by the code when `traducao.somente_leitura_negada`), else
// `traducao.resto`; the whole text is the "message".
Erro traduzir_erro_sqlite(const FalhaSqlite& falha, const Traducao& traducao = kTraducaoDoMotor);

// Finding and opening.

// The one file of the working folder that is not a "-wal", "-shm" or "-journal" companion; among several,
// the byte-wise smallest name.
Resultado<std::filesystem::path> achar_principal(const std::filesystem::path& pasta);

// What a file name given to `abrir_conexao` may hold besides no NUL: the engine's working copies are valid
// UTF-8, as SQLite documents its file names; a file of the user's own is opened with the bytes it has.
enum class NomeDeArquivo { utf8, do_sistema };

// The one open of the library: every connection gets the busy wait, defensive mode, foreign keys, no
// extensions, the authorizer and the deadline of the calling thread. A failure is translated by `traducao`.
Resultado<Conexao> abrir_conexao(const std::string& nome, int flags,
                                 NomeDeArquivo regra = NomeDeArquivo::utf8,
                                 const Traducao& traducao = kTraducaoDoMotor);

// Points the connection's statements at the deadline and stop of the calling thread's call (as
// `abrir_conexao` does at the open), for a connection that serves one call after another.
void armar_vigia(Conexao& db);

// The most bytes that one text, blob or row may take in a statement written outside the program (the window's
// query tab, an assistant's tools): half the answer's limit, so that nothing such a statement builds can pass
// it, nor take memory past it. A value of that size already in the file is read by the table's pages.
inline constexpr int kLimiteDeTamanho = 32 * 1024 * 1024;

// Bounds the texts, blobs and rows of `db`'s statements to `kLimiteDeTamanho` while it lives, then gives the
// connection its own bound back (a kept connection serves the table's pages too).
class LimiteDeTamanho {
 public:
  explicit LimiteDeTamanho(sqlite3* db)
      : db_(db), anterior_(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kLimiteDeTamanho)) {}
  LimiteDeTamanho(const LimiteDeTamanho&) = delete;
  LimiteDeTamanho& operator=(const LimiteDeTamanho&) = delete;
  ~LimiteDeTamanho() { sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, anterior_); }

 private:
  sqlite3* db_;
  int anterior_;
};

// Read-only connection through a "file:" URI; a hot journal beside the file is first rolled back on a
// read-write connection that is closed again.
Resultado<Conexao> abrir_leitura(const std::filesystem::path& principal);

// The read connection of one engine call on the working copy `principal`: one of the copy's kept connections
// (`ConexoesMantidas`) while they stand for that very file, else one opened for the call (`abrir_leitura`).
// Its statements stop at the calling thread's deadline. When dropped, after every statement prepared on it
// has been finalized, its read transaction ends and a kept connection goes back to wait for the next reader.
class LeituraDoMotor {
 public:
  LeituraDoMotor(Conexao db, std::shared_ptr<ConexoesMantidas::Interno> dono);
  LeituraDoMotor(LeituraDoMotor&&) noexcept = default;
  LeituraDoMotor& operator=(LeituraDoMotor&&) noexcept = default;
  ~LeituraDoMotor();

  sqlite3* get() const { return db_.get(); }
  // Whether it is one of the kept connections.
  bool mantida() const { return dono_ != nullptr; }

 private:
  Conexao db_;
  std::shared_ptr<ConexoesMantidas::Interno> dono_;
};
Resultado<LeituraDoMotor> ler_copia(const std::filesystem::path& principal);
// Read-write connection on the plain path.
Resultado<Conexao> abrir_escrita(const std::filesystem::path& principal);

// "file:" and the path with "%", "?" and "#" percent-encoded, then "?mode=ro".
std::string uri_de_leitura(std::string_view caminho);

// Statements.

// Prepares the first statement of `sql` (a text holding NUL is refused); `resto`, when given, receives what
// follows it. A refusal at a position in the text carries " in <sql> at offset <n>".
Resultado<Preparada> preparar(sqlite3* db, std::string_view sql, std::string_view* resto = nullptr,
                              const Traducao& traducao = kTraducaoDoMotor);

// `preparar` with parameter 1 bound to the text `nome` (a table's or an index's name; "" stays a text).
Resultado<Preparada> preparar_com_nome(sqlite3* db, std::string_view sql, std::string_view nome);

// `preparar`, writing down the name of every function that the statement calls (as SQLite's authorizer
// reports them, views included) in `funcoes`.
Resultado<Preparada> preparar_anotando_funcoes(sqlite3* db, std::string_view sql,
                                               std::vector<std::string>& funcoes);

// Steps a statement once; SQLITE_ROW or SQLITE_DONE, or the translated failure.
Resultado<int> passo(sqlite3* db, sqlite3_stmt* stmt, const Traducao& traducao = kTraducaoDoMotor);

// The name with every double quote doubled; nothing else changes.
std::string escapar_identificador(std::string_view nome);
// The name between double quotes, escaped.
std::string citar_identificador(std::string_view nome);

// `texto` with only the ASCII letters a to z in capitals, every byte in its place.
std::string maiusculas_ascii(std::string_view texto);

// How many frames of "-wal" files the version looks of this process have checked so far: what they read of
// the logs.
std::uint64_t quadros_somados_do_wal();

// The wall clock, in nanoseconds, as the kernel stamps file times with it.
std::int64_t relogio_ns();

// How far in the past, by `relogio_ns`, a file's status-change time must be before a later write is sure to
// change it: two ticks of the coarse clock that the kernel stamps file times with (it lags the wall clock by
// up to one tick), as the kernel gives its tick.
std::int64_t folga_do_relogio_ns();

// Whether any later write to the main file is sure to give a version other than `versao`, taken just after
// `lida_em_ns` (the clock read before it): the main file's status-change time was already more than
// `folga_do_relogio_ns()` in the past then. The kernel stamps file times from a coarse clock, so two writes
// within one of its ticks leave equal times, and in WAL mode a checkpoint need not change the header's
// counter: a version taken right after a write cannot be told from the one after the next write, and must not
// be kept as the key of a copy.
bool versao_assentada(const VersaoDoArquivo& versao, std::int64_t lida_em_ns);

// Counts kept per version of a file.

// The row counts (of tables, of read statements) that the engine took, each under the version of the file
// it was taken from; a count is only handed out for that same version. Bounded: past its size it forgets
// everything. The tables' counts of a file that `onde` names a record for are also kept there (rewritten
// whole at every new count) and read back from it by a later process. Any thread.
class MemoriaDeContagens {
 public:
  explicit MemoriaDeContagens(ArquivoDeContagens onde = {}) : onde_(std::move(onde)) {}

  std::optional<std::uint64_t> achar(const std::string& arquivo, const VersaoDoArquivo& versao,
                                     const std::string& chave);
  void guardar(const std::string& arquivo, const VersaoDoArquivo& versao, std::string chave,
               std::uint64_t total);

  struct DoArquivo {
    VersaoDoArquivo versao;
    std::unordered_map<std::string, std::uint64_t> totais;
  };

 private:
  std::optional<std::filesystem::path> registro_de(const std::string& arquivo) const;

  ArquivoDeContagens onde_;
  std::mutex mutex_;
  std::unordered_map<std::string, DoArquivo> arquivos_;
};

// The tables' counts of `contagens` as the text of their record, and such a text read back (none when it is
// not one).
std::string texto_das_contagens(const MemoriaDeContagens::DoArquivo& contagens);
std::optional<MemoriaDeContagens::DoArquivo> contagens_do_texto(std::string_view texto);

// One call's read of one file: the version seen before its read transaction began. A count read through it
// is reused, or kept, only when the file still has that version once the transaction holds its snapshot, so
// the count always describes the rows that the transaction reads.
struct LeituraVersionada {
  MemoriaDeContagens* memoria;
  std::string arquivo;
  std::optional<VersaoDoArquivo> antes;

  // The count named `chave` (a table's or a statement's), reused or taken with `contar`. Call it inside the
  // read transaction, after its first read.
  Resultado<std::uint64_t> total(const std::string& chave,
                                 const std::function<Resultado<std::uint64_t>()>& contar) const;
  // The count named `chave` when one kept for this version still describes the snapshot; none otherwise.
  std::optional<std::uint64_t> guardado(const std::string& chave) const;
  // The count named `chave` taken with `contar`, and kept when it describes this version.
  Resultado<std::uint64_t> contar_e_guardar(const std::string& chave,
                                            const std::function<Resultado<std::uint64_t>()>& contar) const;
};

// Reads the version of `principal`, then begins the read transaction of `db` (a connection to it, not yet
// in a transaction) and makes its first read, so that its snapshot is held. The transaction lasts until the
// connection closes.
Resultado<LeituraVersionada> ler_com_versao(sqlite3* db, const std::filesystem::path& principal,
                                            MemoriaDeContagens& memoria);

// Schema.

ColumnType afinidade(std::string_view declarado);
// The tables' row counts go through `leitura` when one is given (and the caller's read transaction holds
// its snapshot), else SQLite counts them.
Resultado<std::vector<Table>> ler_tabelas(sqlite3* db, const LeituraVersionada* leitura = nullptr);
Resultado<Table> ler_tabela(sqlite3* db, std::string_view nome, const LeituraVersionada* leitura = nullptr);
// The user table named `nome` byte for byte, as `ler_tabelas` would list it; none when there is no such
// table.
Resultado<std::optional<Table>> ler_tabela_do_usuario(sqlite3* db, std::string_view nome,
                                                      const LeituraVersionada* leitura = nullptr);
// The columns of a table, without counting its rows.
Resultado<std::vector<Column>> ler_colunas(sqlite3* db, std::string_view nome);
// The same for the user table named `nome` byte for byte; none when there is no such table.
Resultado<std::optional<std::vector<Column>>> ler_colunas_do_usuario(sqlite3* db, std::string_view nome);

// How the rows of a table are named. A column of the table's own (a generated one too) may take the name
// rowid, _rowid_ or oid, and then that name reads the column, not the row's rowid: `nome` is the first of the
// three that no column takes (SQLite compares the names without regard to ASCII case). It is none for a table
// declared WITHOUT ROWID (`sem_rowid`) and for one whose columns take all three names.
struct NomeDoRowid {
  bool sem_rowid = false;
  std::optional<std::string_view> nome;
};
Resultado<NomeDoRowid> nome_do_rowid(sqlite3* db, std::string_view tabela);

// The first column named `nome` byte for byte; null when there is none.
const Column* achar_coluna(const std::vector<Column>& colunas, std::string_view nome);
inline const Column* achar_coluna(const Table& tabela, std::string_view nome) {
  return achar_coluna(tabela.columns, nome);
}

// Values.

// Column `i` of the current row.
Cell celula_de_valor(sqlite3_stmt* stmt, int i);

// Writes.

// Sets one cell on `db`, found by the row's rowid, after checking the value against the column's class (the
// column list is read, the rows are not counted); `database_not_found` when no row has the rowid, or, given
// `anterior` (the cell as the page showed it), when the row no longer holds that value. SQLite's failures go
// through `traducao`. No checkpoint.
Resultado<void> atualizar_celula(sqlite3* db, std::string_view tabela, std::int64_t rowid,
                                 std::string_view coluna, const Cell& valor,
                                 const std::optional<Cell>& anterior,
                                 const Traducao& traducao = kTraducaoDoMotor);

// Folds the write-ahead log into the main file and empties it; a busy or partial checkpoint is
// `database_locked`.
Resultado<void> truncar_wal(sqlite3* db, const Traducao& traducao = kTraducaoDoMotor);

// Copies the database of `fonte` (in the read transaction it holds, if any: its snapshot) into the new file
// `destino` through SQLite's backup, never touching the source's files outside SQLite; `destino` must not
// exist (a fresh folder's). Failures go by the whole-file operations' code rule.
Resultado<void> copiar_banco(sqlite3* fonte, const std::filesystem::path& destino);

// A snapshot of a database file held by a read transaction, and what its bytes may be copied by: the
// descriptors of the file opened beside SQLite's, which must stay open until the connection is closed (any
// close of a descriptor of a file drops this process's locks on it, the held read's among them).
struct InstantaneoRetido {
  std::vector<Descritor> abertos;
  // Its bytes may be copied: the main file, and the first `quadros` frames of the "-wal" unless
  // `so_principal`.
  bool direto = false;
  bool so_principal = true;
  std::uint32_t quadros = 0;
  std::uint32_t pagina = 0;
  std::array<unsigned char, 8> sais{};
  std::array<std::uint32_t, 2> soma{};
};

// Begins a read transaction on `db` (outside any) over the database file `arquivo` and reads once, so its
// snapshot is held; `retido` learns whether that snapshot can be copied byte for byte.
Resultado<void> reter_instantaneo(sqlite3* db, const std::filesystem::path& arquivo,
                                  InstantaneoRetido& retido);

// Copies the snapshot held by `db` (`reter_instantaneo`) into the new file `destino`: its bytes at the disk's
// speed where `retido` allows, else through `copiar_banco`. The copy is one committed state, the held one.
// `antes_da_conexao` runs before `db` itself is used (it is not when the bytes can be copied), so another
// thread may read through `db` meanwhile.
Resultado<void> copiar_instantaneo(
    sqlite3* db, const std::filesystem::path& arquivo, const InstantaneoRetido& retido,
    const std::filesystem::path& destino, const std::function<void()>& antes_da_conexao = [] {});

// SQLite's first finding of quick_check: "ok" when the file passed.
Resultado<std::string> achado_da_verificacao(sqlite3* db, const Traducao& traducao = kTraducaoDoMotor);

}  // namespace cvl::sqlite
