#include "copias.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "cvl/core/panico.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "cvl/sqlite/motor.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

constexpr int kEsperaMs = 5000;

bool eh_local(const DatabaseRef& ref) {
  return ref.deviceId == kAparelhoLocal;
}

// One folder name: not empty, not "." or "..", without "/" or NUL.
bool eh_nome_seguro(std::string_view nome) {
  return !nome.empty() && nome != "." && nome != ".." && nome.find('/') == std::string_view::npos &&
         nome.find('\0') == std::string_view::npos;
}

Erro referencia_invalida(std::string_view campo, std::string mensagem,
                         std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::invalid_argument, onde)
      .com_detalhe("campo", std::string(campo))
      .com_detalhe("message", std::move(mensagem));
}

// The file name of the working copy's main file: the database's own name.
std::string nome_principal(const DatabaseRef& ref) {
  if (eh_local(ref)) return fs::path(ref.path).filename().string();
  return std::string(device::nome_do_arquivo(ref.path));
}

// The code for a SQLite failure of the write-back: a lock is `database_locked`, anything else
// `permission_denied`; the SQLite text goes under "message".
Erro erro_da_gravacao(int codigo, sqlite3* db, std::source_location onde = std::source_location::current()) {
  int primario = codigo & 0xFF;
  bool travado = primario == SQLITE_BUSY || primario == SQLITE_LOCKED;
  std::string texto = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(codigo);
  return novo_erro(travado ? CodigoDeErro::database_locked : CodigoDeErro::permission_denied, onde)
      .com_detalhe("message", std::move(texto));
}

Resultado<Conexao> abrir_sem_criar(const fs::path& arquivo) {
  sqlite3* bruto = nullptr;
  int rc = sqlite3_open_v2(arquivo.c_str(), &bruto, SQLITE_OPEN_READWRITE, nullptr);
  Conexao db(bruto);
  if (rc != SQLITE_OK) return std::unexpected(erro_da_gravacao(rc, db.get()));
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kEsperaMs);
  return db;
}

std::uint64_t tamanho_ou_zero(const fs::path& arquivo) {
  std::error_code ec;
  auto n = fs::file_size(arquivo, ec);
  return ec ? 0 : n;
}

// Folds a working copy's log into its main file; fails, and nothing may be written back, when it stays.
Resultado<void> esvaziar_wal(const fs::path& principal) {
  fs::path wal = principal.string() + "-wal";
  if (tamanho_ou_zero(wal) == 0) return {};
  {
    Conexao db = CVL_TRY(abrir_sem_criar(principal));
    sqlite3_stmt* bruto = nullptr;
    int rc = sqlite3_prepare_v2(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)", -1, &bruto, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(bruto, sqlite3_finalize);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return std::unexpected(erro_da_gravacao(rc, db.get()));
    if (sqlite3_column_int(stmt.get(), 0) != 0)
      return std::unexpected(erro_da_gravacao(SQLITE_BUSY, nullptr));
  }
  if (tamanho_ou_zero(wal) != 0) {
    return std::unexpected(
        novo_erro(CodigoDeErro::database_locked, "o log da copia de trabalho nao pode ser esvaziado"));
  }
  return {};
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
  int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &versao);
  if (rc != SQLITE_OK) return std::unexpected(erro_da_gravacao(rc, db));
  return versao;
}

// A fresh working copy of the local file `caminho`.
Resultado<std::string> copia_local_nova(const std::string& caminho) {
  fs::path base = CVL_TRY(device::pasta_base());
  return device::copiar_local(caminho, base);
}

// A fresh copy of a local file, its guard opened first: a commit that lands while the files are copied makes
// the write-back refuse, never go over it.
Resultado<std::string> copiar_com_guarda(const std::string& caminho,
                                         std::shared_ptr<GuardaDeArquivoLocal>& guarda) {
  fs::path base = CVL_TRY(device::pasta_base());
  guarda = std::make_shared<GuardaDeArquivoLocal>(caminho);
  return device::copiar_local(caminho, base);
}

// Two references to one device database (they differ at most in what a scan saw): one working folder.
bool mesmo_banco(const DatabaseRef& a, const DatabaseRef& b) {
  return a.deviceId == b.deviceId && a.packageId == b.packageId && a.path == b.path;
}

// The key of a reference's working folder lock: the folder itself for a device database, the canonical
// path for a local file (whose folder is named after it).
Resultado<std::string> chave_da_pasta(const DatabaseRef& ref) {
  if (eh_local(ref)) {
    std::error_code ec;
    fs::path canonico = fs::canonical(ref.path, ec);
    return "local:" + (ec ? ref.path : canonico.string());
  }
  fs::path base = CVL_TRY(device::pasta_base());
  fs::path pasta = CVL_TRY(device::pasta_do_aparelho(base, ref));
  return pasta.string();
}

}  // namespace

void FecharConexao::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

GuardaDeArquivoLocal::GuardaDeArquivoLocal(const std::string& arquivo) : inicial_(0u) {
  // Read-write without creating, as the write-back needs it; a file SQLite can only read still gets a guard,
  // and its write-back fails on its own.
  sqlite3* bruto = nullptr;
  int rc = sqlite3_open_v2(arquivo.c_str(), &bruto, SQLITE_OPEN_READWRITE, nullptr);
  db_.reset(bruto);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kEsperaMs);
    // One read makes the pager look at the file, so its data version stands for the state being copied.
    rc = sqlite3_exec(db_.get(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  inicial_ = rc == SQLITE_OK ? versao_dos_dados(db_.get()) : std::unexpected(erro_da_gravacao(rc, db_.get()));
}

Resultado<void> GuardaDeArquivoLocal::gravar(const std::string& copia) {
  std::uint32_t inicial = CVL_TRY(inicial_);
  Conexao fonte = CVL_TRY(abrir_sem_criar(copia));
  sqlite3_backup* backup = sqlite3_backup_init(db_.get(), "main", fonte.get(), "main");
  if (backup == nullptr)
    return std::unexpected(erro_da_gravacao(sqlite3_extended_errcode(db_.get()), db_.get()));
  // The first, empty step takes the file's write lock and makes the pager look at the file again; only then
  // is the version compared, so no commit can slip in between the comparison and the copy.
  int rc = sqlite3_backup_step(backup, 0);
  if (rc == SQLITE_OK) {
    auto agora = versao_dos_dados(db_.get());
    if (!agora || *agora != inicial) {
      sqlite3_backup_finish(backup);  // rolls the empty transaction back and releases the lock
      if (!agora) return std::unexpected(std::move(agora).error());
      return std::unexpected(arquivo_mudou());
    }
    rc = sqlite3_backup_step(backup, -1);
  }
  int fim = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) return std::unexpected(erro_da_gravacao(rc, db_.get()));
  if (fim != SQLITE_OK) return std::unexpected(erro_da_gravacao(fim, db_.get()));
  // Our own commit moved the version on; a later write-back through this guard starts from here.
  inicial_ = versao_dos_dados(db_.get());
  return {};
}

Resultado<void> validar_referencia(const DatabaseRef& ref) {
  if (eh_local(ref)) {
    if (ref.path.empty() || ref.path.find('\0') != std::string::npos) {
      return std::unexpected(referencia_invalida("path", "caminho de arquivo invalido"));
    }
    return {};
  }
  if (!eh_nome_seguro(ref.deviceId)) {
    return std::unexpected(referencia_invalida("deviceId", "identificador de aparelho invalido"));
  }
  if (auto pacote = validar_pacote(ref.packageId); !pacote || *pacote != ref.packageId) {
    return std::unexpected(referencia_invalida("packageId", "nome de pacote invalido: " + ref.packageId));
  }
  std::string como_pasta = ref.path;
  std::replace(como_pasta.begin(), como_pasta.end(), '/', '_');
  if (!eh_nome_seguro(como_pasta)) {
    return std::unexpected(referencia_invalida("path", "caminho de banco invalido"));
  }
  for (const auto& companheiro : ref.sidecars) {
    bool conhecido =
        std::any_of(std::begin(device::kSufixosDeCompanheiros), std::end(device::kSufixosDeCompanheiros),
                    [&](std::string_view sufixo) { return companheiro == ref.path + std::string(sufixo); });
    if (!conhecido) {
      return std::unexpected(referencia_invalida("sidecars", "arquivo companheiro invalido: " + companheiro));
    }
  }
  return {};
}

Resultado<CopiaTravada> copia_de_trabalho(device::Provedor& provedor, CacheDeSnapshot& cache,
                                          const DatabaseRef& ref, Uso uso) {
  CVL_TRY(validar_referencia(ref));
  std::string chave = CVL_TRY(chave_da_pasta(ref));
  CopiaTravada copia{.trava = cache.travar_pasta(chave), .pasta = {}};
  if (eh_local(ref) && uso == Uso::escrita) {
    copia.pasta = CVL_TRY(copiar_com_guarda(ref.path, copia.guarda));
  } else {
    copia.pasta = CVL_TRY(obter_snapshot(provedor, cache, ref));
  }
  return copia;
}

Resultado<std::unique_lock<std::mutex>> travar_pasta_de(CacheDeSnapshot& cache, const DatabaseRef& ref) {
  std::string chave = CVL_TRY(chave_da_pasta(ref));
  return cache.travar_pasta(chave);
}

Resultado<CopiaTravada> copia_de_arquivo_local(CacheDeSnapshot& cache, const std::string& caminho) {
  DatabaseRef ref{.deviceId = std::string(kAparelhoLocal),
                  .packageId = std::string(kPacoteLocal),
                  .path = caminho,
                  .sizeBytes = 0,
                  .sidecars = {}};
  // Neither an empty path nor one holding NUL can name an existing file; the rest is for `copiar_local`.
  if (caminho.empty() || caminho.find('\0') != std::string::npos) {
    return std::unexpected(novo_erro(CodigoDeErro::database_not_found).com_detalhe("path", caminho));
  }
  std::string chave = CVL_TRY(chave_da_pasta(ref));
  CopiaTravada copia{.trava = cache.travar_pasta(chave), .pasta = {}};
  copia.pasta = CVL_TRY(copia_local_nova(caminho));
  return copia;
}

namespace {

// No recorded state vouches for the working folder of `ref` any more, whichever reference to this database
// recorded it.
void esquecer(std::unordered_map<DatabaseRef, CopiaDeTrabalho>& entradas, const DatabaseRef& ref) {
  std::erase_if(entradas, [&](const auto& entrada) { return mesmo_banco(entrada.first, ref); });
}

}  // namespace

void esquecer_copia(CacheDeSnapshot& cache, const DatabaseRef& ref) {
  esquecer(*cache.entradas.travar(), ref);
}

Resultado<std::string> obter_snapshot(device::Provedor& provedor, CacheDeSnapshot& cache,
                                      const DatabaseRef& ref) {
  if (eh_local(ref)) return copia_local_nova(ref.path);
  // Asked before the lock, so a slow device does not hold up the other databases' cache hits.
  device::EstadoRemoto remoto = CVL_TRY(provedor.estado_remoto(ref));
  auto entradas = cache.entradas.travar();
  if (auto it = entradas->find(ref); it != entradas->end() && it->second.estado == remoto) {
    return it->second.pasta;
  }
  // Pulled under the lock: pulls are one at a time, and a second caller that saw the same change finds the
  // entry the first one made.
  auto puxada = provedor.baixar(ref);
  if (!puxada) {
    // A pull that failed may have rewritten part of the folder already.
    esquecer(*entradas, ref);
    return std::unexpected(std::move(puxada).error());
  }
  std::string pasta = std::move(*puxada);
  entradas->insert_or_assign(ref, CopiaDeTrabalho{.estado = std::move(remoto), .pasta = pasta});
  return pasta;
}

Resultado<void> gravar_na_origem(device::Provedor& provedor, const DatabaseRef& ref,
                                 const CopiaTravada& copia) {
  fs::path principal = fs::path(copia.pasta) / nome_principal(ref);
  CVL_TRY(esvaziar_wal(principal));
  // A damaged copy would damage the origin for good: it never goes back.
  CVL_TRY(sqlite::verificar_integridade(principal));
  if (!eh_local(ref)) return provedor.devolver(ref, copia.pasta);
  if (copia.guarda == nullptr) panico("a local working copy taken for reading reached a write-back");
  // Opening read-write without creating tells a missing or unwritable file apart with the system's text,
  // before SQLite would quietly fall back to read-only.
  int fd = ::open(ref.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(erro_de_io(errno));
  ::close(fd);
  return copia.guarda->gravar(principal.string());
}

Resultado<void> concluir_escrita(device::Provedor& provedor, CacheDeSnapshot& cache, const DatabaseRef& ref,
                                 const CopiaTravada& copia, Resultado<void> escrita) {
  if (escrita) escrita = gravar_na_origem(provedor, ref, copia);
  if (!escrita) esquecer(*cache.entradas.travar(), ref);
  return escrita;
}

}  // namespace cvl::desktop
