#include "cvl/sqlite/arquivo_local.hpp"

#include <string>
#include <system_error>

#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace fs = std::filesystem;

namespace {

// Read-write without creating, on the name as the system has it.
Resultado<Conexao> abrir_arquivo(const fs::path& arquivo) {
  return abrir_conexao(arquivo.native(), SQLITE_OPEN_READWRITE, NomeDeArquivo::do_sistema,
                       kTraducaoDoArquivo);
}

// A failure of a call that answered `rc` on `db`: SQLite's message for the connection when it has one.
Erro falha_do_arquivo(int rc, sqlite3* db) {
  const bool com_mensagem = db != nullptr && sqlite3_errcode(db) != SQLITE_OK;
  return traduzir_erro_sqlite(FalhaSqlite{.texto = com_mensagem ? sqlite3_errmsg(db) : sqlite3_errstr(rc),
                                          .interrompida = false,
                                          .codigo = rc},
                              kTraducaoDoArquivo);
}

std::uint64_t tamanho_ou_zero(const fs::path& arquivo) {
  std::error_code ec;
  const auto n = fs::file_size(arquivo, ec);
  return ec ? 0 : n;
}

Erro arquivo_mudou(std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::database_locked,
                   "o arquivo foi alterado por outro programa depois da copia de trabalho: a mudanca nao foi "
                   "gravada; tente de novo",
                   onde);
}

// The data version of the pager of `db`'s main database: it changes with every commit to the file, by any
// connection, once the pager has looked at the file again.
Resultado<std::uint32_t> versao_dos_dados(sqlite3* db) {
  unsigned int versao = 0;
  const int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &versao);
  if (rc != SQLITE_OK) return std::unexpected(falha_do_arquivo(rc, db));
  return versao;
}

}  // namespace

namespace {

// Runs one statement that answers no row.
Resultado<void> executar_uma(sqlite3* db, std::string_view sql, const Traducao& traducao) {
  Preparada stmt = CVL_TRY(preparar(db, sql, nullptr, traducao));
  CVL_TRY(passo(db, stmt.get(), traducao));
  return {};
}

// Rolls back the transaction of `db` when it is dropped before `concluir`.
class TransacaoAberta {
 public:
  explicit TransacaoAberta(sqlite3* db) : db_(db) {}
  TransacaoAberta(const TransacaoAberta&) = delete;
  TransacaoAberta& operator=(const TransacaoAberta&) = delete;
  ~TransacaoAberta() {
    if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void concluir() { db_ = nullptr; }

 private:
  sqlite3* db_;
};

}  // namespace

Resultado<void> copiar_banco(sqlite3* fonte, const fs::path& destino) {
  Conexao db = CVL_TRY(abrir_conexao(destino.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                     NomeDeArquivo::do_sistema, kTraducaoDoArquivo));
  // A copy cut short by a crash is thrown away whole: it needs no journal on disk and no flush.
  CVL_TRY(executar_uma(db.get(), "PRAGMA journal_mode=MEMORY", kTraducaoDoArquivo));
  CVL_TRY(executar_uma(db.get(), "PRAGMA synchronous=OFF", kTraducaoDoArquivo));
  sqlite3_backup* backup = sqlite3_backup_init(db.get(), "main", fonte, "main");
  if (backup == nullptr)
    return std::unexpected(falha_do_arquivo(sqlite3_extended_errcode(db.get()), db.get()));
  const int rc = sqlite3_backup_step(backup, -1);
  const int fim = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(falha_do_arquivo(rc, fonte));
  if (fim != SQLITE_OK) return std::unexpected(falha_do_arquivo(fim, db.get()));
  return {};
}

struct GuardaDeArquivoLocal::Interno {
  Conexao db;
  // The pager's data version once the guard had read the file, or why the guard could not be opened.
  Resultado<std::uint32_t> inicial{0u};
};

GuardaDeArquivoLocal::GuardaDeArquivoLocal(const fs::path& arquivo) : interno_(std::make_unique<Interno>()) {
  auto db = abrir_arquivo(arquivo);
  if (!db) {
    interno_->inicial = std::unexpected(std::move(db).error());
    return;
  }
  interno_->db = std::move(*db);
  // One read makes the pager look at the file, so its data version stands for the state being copied.
  sqlite3* conexao = interno_->db.get();
  const int rc = sqlite3_exec(conexao, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  interno_->inicial = rc == SQLITE_OK
                          ? versao_dos_dados(conexao)
                          : Resultado<std::uint32_t>(std::unexpected(falha_do_arquivo(rc, conexao)));
}

GuardaDeArquivoLocal::~GuardaDeArquivoLocal() = default;

Resultado<void> GuardaDeArquivoLocal::copiar_para(const fs::path& destino) {
  CVL_TRY(interno_->inicial);
  sqlite3* db = interno_->db.get();
  // Inside one read transaction: the version and the copy are of the same snapshot.
  CVL_TRY(executar_uma(db, "BEGIN", kTraducaoDoArquivo));
  TransacaoAberta transacao(db);
  CVL_TRY(executar_uma(db, "SELECT count(*) FROM sqlite_master", kTraducaoDoArquivo));
  interno_->inicial = CVL_TRY(versao_dos_dados(db));
  CVL_TRY(copiar_banco(db, destino));
  return {};
}

Resultado<void> GuardaDeArquivoLocal::gravar(const fs::path& copia) {
  const std::uint32_t inicial = CVL_TRY(interno_->inicial);
  sqlite3* destino = interno_->db.get();
  Conexao fonte = CVL_TRY(abrir_arquivo(copia));
  sqlite3_backup* backup = sqlite3_backup_init(destino, "main", fonte.get(), "main");
  if (backup == nullptr) return std::unexpected(falha_do_arquivo(sqlite3_extended_errcode(destino), destino));
  // The first, empty step takes the file's write lock and makes the pager look at the file again; only then
  // is the version compared, so no commit can slip in between the comparison and the copy.
  int rc = sqlite3_backup_step(backup, 0);
  if (rc == SQLITE_OK) {
    auto agora = versao_dos_dados(destino);
    if (!agora || *agora != inicial) {
      sqlite3_backup_finish(backup);  // rolls the empty transaction back and releases the lock
      if (!agora) return std::unexpected(std::move(agora).error());
      return std::unexpected(arquivo_mudou());
    }
    rc = sqlite3_backup_step(backup, -1);
  }
  const int fim = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(falha_do_arquivo(rc, destino));
  if (fim != SQLITE_OK) return std::unexpected(falha_do_arquivo(fim, destino));
  // Our own commit moved the version on; a later write-back through this guard starts from here.
  interno_->inicial = versao_dos_dados(destino);
  return {};
}

Resultado<void> GuardaDeArquivoLocal::gravar_celula(std::string_view tabela, std::int64_t rowid,
                                                    std::string_view coluna, const Cell& valor,
                                                    const std::optional<Cell>& anterior) {
  const std::uint32_t inicial = CVL_TRY(interno_->inicial);
  sqlite3* db = interno_->db.get();
  // BEGIN IMMEDIATE takes the file's write lock and makes the pager look at the file again; only then is the
  // version compared, so no commit can slip in between the comparison and the change.
  CVL_TRY(executar_uma(db, "BEGIN IMMEDIATE", kTraducaoDaEdicao));
  TransacaoAberta transacao(db);
  const std::uint32_t agora = CVL_TRY(versao_dos_dados(db));
  if (agora != inicial) return std::unexpected(arquivo_mudou());
  CVL_TRY(atualizar_celula(db, tabela, rowid, coluna, valor, anterior, kTraducaoDaEdicao));
  CVL_TRY(executar_uma(db, "COMMIT", kTraducaoDaEdicao));
  transacao.concluir();
  // Our own commit moved the version on; a later write through this guard starts from here.
  interno_->inicial = versao_dos_dados(db);
  return {};
}

Resultado<void> dobrar_wal(const fs::path& principal, Verificacao verificacao) {
  const fs::path wal = principal.native() + "-wal";
  const bool com_log = tamanho_ou_zero(wal) != 0;
  if (!com_log && verificacao == Verificacao::nenhuma) return {};
  {
    Conexao db = CVL_TRY(abrir_arquivo(principal));
    if (com_log) CVL_TRY(truncar_wal(db.get(), kTraducaoDoArquivo));
    if (verificacao == Verificacao::rapida) {
      // Checked by hand rather than with CVL_TRY: g++ 12 sees the moved-from text as maybe uninitialised.
      const auto achado = achado_da_verificacao(db.get(), kTraducaoDoArquivo);
      if (!achado) return std::unexpected(achado.error());
      if (*achado != "ok") return std::unexpected(novo_erro(CodigoDeErro::corrupt, *achado));
    }
  }
  // Closed: only now may the log be gone for good.
  if (tamanho_ou_zero(wal) != 0) {
    return std::unexpected(
        novo_erro(CodigoDeErro::database_locked, "o log da copia de trabalho nao pode ser esvaziado"));
  }
  return {};
}

}  // namespace cvl::sqlite
