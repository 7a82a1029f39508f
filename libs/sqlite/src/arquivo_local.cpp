// The local-file guard's copy and write-backs, and the fold of a "-wal".
#include "cvl/sqlite/arquivo_local.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

namespace {

// The start of SQLite's index of the log (its "-shm"), in the machine's byte order: the index header twice
// over (a writer puts the second copy first; readers take the header only while the two are equal), then
// the checkpoint's record, whose first word counts the log's frames already put into the main file. The
// header: version, unused, change counter (every write transaction adds one), initialised and
// checksum-order bytes, page size, the last commit's frame, the database's size, that frame's running
// checksum, the log's salts and the header's own checksum.
constexpr std::size_t kCabecalhoDoIndice = 48;
using InicioDoIndice = std::array<unsigned char, 2 * kCabecalhoDoIndice + 4>;
constexpr std::uint32_t kVersaoDoIndice = 3007000;
// A log's header, and each frame's header before its page.
constexpr std::uint64_t kCabecalhoDoWal = 32;
constexpr std::uint64_t kCabecalhoDoQuadro = 24;

std::optional<InicioDoIndice> ler_inicio_do_indice(int fd) {
  InicioDoIndice inicio{};
  if (::pread(fd, inicio.data(), inicio.size(), 0) != static_cast<ssize_t>(inicio.size()))
    return std::nullopt;
  return inicio;
}

std::uint32_t palavra(const InicioDoIndice& inicio, std::size_t onde) {
  std::uint32_t n = 0;
  std::memcpy(&n, inicio.data() + onde, sizeof n);
  return n;
}

std::uint32_t grande_fim(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Resultado<bool> em_modo_wal(sqlite3* db) {
  Preparada stmt = CVL_TRY(preparar(db, "PRAGMA journal_mode", nullptr, kTraducaoDoArquivo));
  if (CVL_TRY(passo(db, stmt.get(), kTraducaoDoArquivo)) != SQLITE_ROW) return false;
  const auto* modo = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return modo != nullptr && std::string_view(modo) == "wal";
}

// Whether the path `arquivo` still names the very file that `db` has open and that `aberto` was opened on.
bool no_mesmo_lugar(sqlite3* db, const fs::path& arquivo, const struct stat& aberto) {
  int movido = 1;
  struct stat agora {};
  return sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &movido) == SQLITE_OK && movido == 0 &&
         ::stat(arquivo.c_str(), &agora) == 0 && agora.st_dev == aberto.st_dev &&
         agora.st_ino == aberto.st_ino;
}

// Copies `de` from its start into `para`: `tamanho` bytes exactly, or to its end when none. In the kernel
// where it can (`copy_file_range`), else through a buffer.
std::error_code copiar_bytes(int de, int para, std::optional<std::uint64_t> tamanho) {
  loff_t lido = 0;
  loff_t escrito = 0;
  const auto falta = [&] {
    constexpr std::uint64_t kBloco = std::uint64_t{1} << 30;
    return tamanho ? std::min(kBloco, *tamanho - static_cast<std::uint64_t>(lido)) : kBloco;
  };
  bool no_nucleo = true;
  std::string bloco;
  while (!tamanho || static_cast<std::uint64_t>(lido) < *tamanho) {
    ssize_t n = -1;
    if (no_nucleo) {
      n = ::copy_file_range(de, &lido, para, &escrito, falta(), 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        no_nucleo = false;
        continue;
      }
    } else {
      if (bloco.empty()) bloco.resize(std::size_t{1} << 20);
      n = ::pread(de, bloco.data(), std::min<std::uint64_t>(bloco.size(), falta()), lido);
      if (n > 0) {
        if (::lseek(para, escrito, SEEK_SET) < 0) return {errno, std::generic_category()};
        if (auto e = escrever_tudo(para, std::string_view(bloco.data(), static_cast<std::size_t>(n))))
          return e;
        lido += n;
        escrito += n;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (n == 0) {
      if (tamanho) return std::make_error_code(std::errc::io_error);  // the file is shorter than its snapshot
      break;
    }
  }
  return {};
}

// `escrita`, done through `db` on the file `arquivo` opened as `aberto`, unless another program renamed a
// file over the path meanwhile: the write then went into a file that the path no longer names (SQLite itself
// answers "attempt to write a readonly database" when it sees that midway).
Erro arquivo_substituido(std::source_location onde = std::source_location::current()) {
  return novo_erro(
      CodigoDeErro::database_locked,
      "o arquivo foi substituido por outro enquanto era gravado: a mudanca nao ficou no arquivo; "
      "tente de novo",
      onde);
}

Resultado<void> no_lugar(sqlite3* db, const fs::path& arquivo, const struct stat& aberto,
                         Resultado<void> escrita) {
  if (db == nullptr || no_mesmo_lugar(db, arquivo, aberto)) return escrita;
  return std::unexpected(arquivo_substituido());
}

// A new file of ours at `destino`, never through a name planted there.
Resultado<Descritor> criar_copia(const fs::path& destino) {
  Descritor fd(::open(destino.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd() < 0) return std::unexpected(erro_de_io(errno));
  return fd;
}

}  // namespace

// Why the bytes of a held snapshot can be copied while others go on using the file, by the locks of SQLite's
// own protocol:
// - Rollback journal: the held read transaction holds the main file's SHARED lock. A writer must hold
//   EXCLUSIVE to write any page of the main file (also to spill its cache), and cannot while a SHARED lock
//   stands; it may only write its "-journal". So the main file keeps the snapshot's bytes until the
//   transaction ends, and the snapshot is the main file alone (a hot journal was rolled back, or refused,
//   before the read began).
// - WAL: the reader took the index header as it stood between our two looks at it; they are equal (its
//   change counter moves at every write transaction, its salts at every restart of the log), so the snapshot
//   is that header's: the log's frames up to its last commit frame over the main file. The reader holds a
//   read mark in the index. A checkpoint puts into the main file only frames at or below every held mark (and
//   none while a reader of the main file alone holds mark 0), so what it writes there meanwhile is a page the
//   snapshot takes from the log: the copy of the log overrides it, whatever half of it the main file's copy
//   caught. The log cannot start over (that needs every mark above 0 free), and writers only append past the
//   last commit, so its first frames keep their bytes; a truncation of the main file cuts only pages past the
//   snapshot's size. When the checkpoint's record says every frame of the snapshot is in the main file
//   already, nothing more is written to it and the main file alone is the snapshot.
// SQLite's locks are fcntl locks, which any close of a descriptor of the file drops for the whole process:
// the descriptors opened here stay open until after the connection closes. Anything this does not prove (the
// path no longer names the file SQLite read, an index that changed between the looks) copies through SQLite.
Resultado<void> reter_instantaneo(sqlite3* db, const fs::path& arquivo, InstantaneoRetido& retido) {
  retido.direto = false;
  // The first read opens the log and its index, and tells the journal mode.
  CVL_TRY(executar_uma(db, "SELECT count(*) FROM sqlite_master", kTraducaoDoArquivo));
  const bool wal = CVL_TRY(em_modo_wal(db));
  struct stat principal {};
  auto aberto = abrir_para_ler(arquivo, principal);
  int indice = -1;
  std::optional<InicioDoIndice> antes;
  if (aberto) {
    retido.abertos.push_back(std::move(*aberto));
    struct stat st {};
    auto shm =
        wal ? abrir_para_ler(arquivo.native() + "-shm", st) : std::expected<Descritor, std::error_code>();
    if (wal && shm) {
      indice = shm->fd();
      retido.abertos.push_back(std::move(*shm));
      antes = ler_inicio_do_indice(indice);
    }
  }
  CVL_TRY(executar_uma(db, "BEGIN", kTraducaoDoArquivo));
  TransacaoAberta transacao(db);
  CVL_TRY(executar_uma(db, "SELECT count(*) FROM sqlite_master", kTraducaoDoArquivo));
  transacao.concluir();
  if (!aberto || !no_mesmo_lugar(db, arquivo, principal)) return {};
  if (!wal) {
    retido.direto = true;
    retido.so_principal = true;
    return {};
  }
  const auto depois = antes ? ler_inicio_do_indice(indice) : std::nullopt;
  if (!depois || *antes != *depois ||
      !std::equal(depois->begin(), depois->begin() + kCabecalhoDoIndice,
                  depois->begin() + kCabecalhoDoIndice) ||
      palavra(*depois, 0) != kVersaoDoIndice || (*depois)[12] == 0) {
    return {};
  }
  std::uint16_t tamanho = 0;  // the page size, 65536 written as 1
  std::memcpy(&tamanho, depois->data() + 14, sizeof tamanho);
  retido.pagina = (tamanho & 0xfe00) + ((tamanho & 1) << 16);
  retido.quadros = palavra(*depois, 16);
  retido.soma = {palavra(*depois, 24), palavra(*depois, 28)};
  std::copy(depois->begin() + 32, depois->begin() + 40, retido.sais.begin());
  const std::uint32_t no_principal = palavra(*depois, 2 * kCabecalhoDoIndice);
  retido.so_principal = no_principal == retido.quadros;
  // A log with no frame yet names no page size.
  if (no_principal > retido.quadros || (!retido.so_principal && retido.pagina < 512)) return {};
  retido.direto = true;
  return {};
}

Resultado<void> copiar_instantaneo(sqlite3* db, const fs::path& arquivo, const InstantaneoRetido& retido,
                                   const fs::path& destino, const std::function<void()>& antes_da_conexao) {
  if (!retido.direto) {
    antes_da_conexao();
    return copiar_banco(db, destino);
  }
  {
    Descritor alvo = CVL_TRY(criar_copia(destino));
    // A clone shares the file's blocks where the file system can; a copy otherwise.
    if (::ioctl(alvo.fd(), FICLONE, retido.abertos.front().fd()) != 0) {
      if (auto e = copiar_bytes(retido.abertos.front().fd(), alvo.fd(), std::nullopt)) {
        return std::unexpected(erro_de_io(e));
      }
    }
  }
  if (retido.so_principal) return {};
  const std::uint64_t tamanho =
      kCabecalhoDoWal + std::uint64_t{retido.quadros} * (kCabecalhoDoQuadro + retido.pagina);
  const fs::path wal = destino.native() + "-wal";
  bool inteiro = false;
  {
    // SQLite holds no lock on the log itself: this descriptor may close at once.
    struct stat st {};
    auto log = abrir_para_ler(arquivo.native() + "-wal", st);
    if (!log) return std::unexpected(erro_de_io(log.error()));
    Descritor alvo = CVL_TRY(criar_copia(wal));
    const bool copiado = !copiar_bytes(log->fd(), alvo.fd(), tamanho);
    // The copied log must end at the snapshot's commit: its header's salts, and the last frame's salts,
    // running checksum and database size, as the copy holds them.
    std::array<unsigned char, kCabecalhoDoQuadro> quadro{};
    std::array<unsigned char, kCabecalhoDoWal> cabecalho{};
    const off_t ultimo = static_cast<off_t>(tamanho - retido.pagina - kCabecalhoDoQuadro);
    Descritor copia(::open(wal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    inteiro =
        copiado && copia.fd() >= 0 && retido.quadros > 0 &&
        ::pread(copia.fd(), cabecalho.data(), cabecalho.size(), 0) ==
            static_cast<ssize_t>(cabecalho.size()) &&
        ::pread(copia.fd(), quadro.data(), quadro.size(), ultimo) == static_cast<ssize_t>(quadro.size()) &&
        std::equal(retido.sais.begin(), retido.sais.end(), cabecalho.begin() + 16) &&
        std::equal(retido.sais.begin(), retido.sais.end(), quadro.begin() + 8) &&
        grande_fim(quadro.data() + 4) != 0 && grande_fim(quadro.data() + 16) == retido.soma[0] &&
        grande_fim(quadro.data() + 20) == retido.soma[1];
  }
  if (!inteiro) {
    // Not the snapshot the index named: the copy goes through SQLite instead.
    std::error_code ec;
    fs::remove(wal, ec);
    fs::remove(destino, ec);
    antes_da_conexao();
    return copiar_banco(db, destino);
  }
  // The copy's log is folded into its main file, which alone then holds the snapshot. A copy cut short by a
  // crash is thrown away whole, as the backup's is: no flush.
  {
    Conexao copia = CVL_TRY(abrir_arquivo(destino));
    CVL_TRY(executar_uma(copia.get(), "PRAGMA synchronous=OFF", kTraducaoDoArquivo));
    CVL_TRY(truncar_wal(copia.get(), kTraducaoDoArquivo));
  }
  if (tamanho_ou_zero(wal) != 0) {
    return std::unexpected(novo_erro(CodigoDeErro::database_locked, "o log da copia nao pode ser esvaziado"));
  }
  return {};
}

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
  fs::path arquivo;
  // The file the guard opened, for the check that a write landed in the file at the path.
  struct stat aberto {};
  // Declared before the connection, so that it closes first.
  InstantaneoRetido retido;
  // A descriptor of the main file the connection opened, through which its version is read while the
  // connection has it open: it closes only after the connection.
  std::optional<Descritor> principal;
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
  interno_->arquivo = arquivo;
  // One read makes the pager look at the file, so its data version stands for the state being copied.
  sqlite3* conexao = interno_->db.get();
  const int rc = sqlite3_exec(conexao, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  // Looked at without opening it (a close would drop this process's locks on it).
  if (::stat(arquivo.c_str(), &interno_->aberto) != 0) interno_->aberto = {};
  struct stat st {};
  if (auto principal = abrir_para_ler(arquivo, st);
      principal && st.st_dev == interno_->aberto.st_dev && st.st_ino == interno_->aberto.st_ino) {
    interno_->principal = std::move(*principal);
  }
  interno_->inicial = rc == SQLITE_OK
                          ? versao_dos_dados(conexao)
                          : Resultado<std::uint32_t>(std::unexpected(falha_do_arquivo(rc, conexao)));
}

GuardaDeArquivoLocal::~GuardaDeArquivoLocal() = default;

Resultado<void> GuardaDeArquivoLocal::copiar_para(const fs::path& destino) {
  CVL_TRY(interno_->inicial);
  sqlite3* db = interno_->db.get();
  // Inside one read transaction: the version and the copy are of the same snapshot.
  CVL_TRY(reter_instantaneo(db, interno_->arquivo, interno_->retido));
  TransacaoAberta transacao(db);
  interno_->inicial = CVL_TRY(versao_dos_dados(db));
  CVL_TRY(copiar_instantaneo(db, interno_->arquivo, interno_->retido, destino));
  return {};
}

Resultado<void> GuardaDeArquivoLocal::gravar(const fs::path& copia) {
  return no_lugar(interno_->db.get(), interno_->arquivo, interno_->aberto, gravar_sem_conferir(copia));
}

Resultado<void> GuardaDeArquivoLocal::gravar_sem_conferir(const fs::path& copia) {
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
    // A file renamed over the path shares the old one's "-wal" by name: a write that began would land in
    // the log that the new file reads, so it must not begin.
    const bool no_lugar = no_mesmo_lugar(destino, interno_->arquivo, interno_->aberto);
    if (!agora || *agora != inicial || !no_lugar) {
      sqlite3_backup_finish(backup);  // rolls the empty transaction back and releases the lock
      if (!agora) return std::unexpected(std::move(agora).error());
      return std::unexpected(no_lugar ? arquivo_mudou() : arquivo_substituido());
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
  return no_lugar(interno_->db.get(), interno_->arquivo, interno_->aberto,
                  gravar_celula_sem_conferir(tabela, rowid, coluna, valor, anterior));
}

Resultado<void> GuardaDeArquivoLocal::gravar_celula_sem_conferir(std::string_view tabela, std::int64_t rowid,
                                                                 std::string_view coluna, const Cell& valor,
                                                                 const std::optional<Cell>& anterior) {
  const std::uint32_t inicial = CVL_TRY(interno_->inicial);
  sqlite3* db = interno_->db.get();
  // BEGIN IMMEDIATE takes the file's write lock and makes the pager look at the file again; only then is the
  // version compared, so no commit can slip in between the comparison and the change. A reserved guard holds
  // it already.
  if (sqlite3_get_autocommit(db) != 0) CVL_TRY(executar_uma(db, "BEGIN IMMEDIATE", kTraducaoDaEdicao));
  TransacaoAberta transacao(db);
  const std::uint32_t agora = CVL_TRY(versao_dos_dados(db));
  if (agora != inicial) return std::unexpected(arquivo_mudou());
  // As for `gravar`: a write into a file renamed away must not begin.
  if (!no_mesmo_lugar(db, interno_->arquivo, interno_->aberto)) return std::unexpected(arquivo_substituido());
  CVL_TRY(atualizar_celula(db, tabela, rowid, coluna, valor, anterior, kTraducaoDaEdicao));
  CVL_TRY(executar_uma(db, "COMMIT", kTraducaoDaEdicao));
  transacao.concluir();
  // Our own commit moved the version on; a later write through this guard starts from here.
  interno_->inicial = versao_dos_dados(db);
  return {};
}

void GuardaDeArquivoLocal::reservar() {
  if (!interno_->inicial) return;
  sqlite3* db = interno_->db.get();
  if (auto r = executar_uma(db, "BEGIN IMMEDIATE", kTraducaoDaEdicao); !r) {
    interno_->inicial = std::unexpected(std::move(r).error());
    return;
  }
  interno_->inicial = versao_dos_dados(db);
  if (!interno_->inicial) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::optional<VersaoDoArquivo> GuardaDeArquivoLocal::versao() const {
  if (!interno_->inicial || !interno_->principal) return std::nullopt;
  return versao_pelo_descritor(interno_->arquivo, interno_->principal->fd());
}

void GuardaDeArquivoLocal::manter_log_ao_fechar() {
  if (sqlite3* db = interno_->db.get(); db != nullptr)
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

std::optional<VersaoDoArquivo> GuardaDeArquivoLocal::versao_depois_da_escrita() {
  sqlite3* db = interno_->db.get();
  if (!interno_->inicial || db == nullptr || sqlite3_get_autocommit(db) == 0) return std::nullopt;
  const std::uint32_t nossa = *interno_->inicial;
  // Read before the look below: a commit of anyone else before the read shows there too.
  auto lida = versao();
  if (!lida) return std::nullopt;
  {
    if (!executar_uma(db, "BEGIN", kTraducaoDoArquivo)) return std::nullopt;
    TransacaoAberta transacao(db);
    if (!executar_uma(db, "SELECT count(*) FROM sqlite_master", kTraducaoDoArquivo)) return std::nullopt;
    const auto agora = versao_dos_dados(db);
    if (!agora || *agora != nossa || !no_mesmo_lugar(db, interno_->arquivo, interno_->aberto))
      return std::nullopt;
  }
  return lida;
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
