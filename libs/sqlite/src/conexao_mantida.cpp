// The read-only connections kept open on a working copy and lent to its reads.
#include "cvl/sqlite/conexao_mantida.hpp"

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "motor_interno.hpp"

namespace cvl::sqlite {

struct ConexoesMantidas::Interno {
  std::string caminho;
  // The file the connections were opened on.
  dev_t dispositivo = 0;
  ino_t inode = 0;

  std::mutex mutex;  // guards what follows
  bool fechado = false;
  std::vector<Conexao> ociosas;
};

namespace {

using Interno = ConexoesMantidas::Interno;

// Connections waiting in all the pools of the process, at most: each holds open files (the main file and
// its log), and the process's descriptors are few.
constexpr std::size_t kOciosasNoProcesso = 64;
std::atomic<std::size_t> ociosas_no_processo{0};

// The kept connections offered to the readers of each path. Never destroyed, so that a pool dropped while
// the program ends still finds it.
struct Registro {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<Interno>> por_caminho;
};
Registro& registro() {
  static auto* unico = new Registro;
  return *unico;
}

void esquecer_do_registro(const std::shared_ptr<Interno>& interno) {
  Registro& r = registro();
  std::lock_guard trava(r.mutex);
  const auto it = r.por_caminho.find(interno->caminho);
  if (it != r.por_caminho.end() && it->second.lock() == interno) r.por_caminho.erase(it);
}

// The pool offered for `principal`, while it is open and the path still names the file it was opened on.
std::shared_ptr<Interno> pool_de(const std::filesystem::path& principal) {
  std::shared_ptr<Interno> interno;
  {
    Registro& r = registro();
    std::lock_guard trava(r.mutex);
    const auto it = r.por_caminho.find(principal.native());
    if (it == r.por_caminho.end()) return nullptr;
    interno = it->second.lock();
  }
  if (!interno) return nullptr;
  // A look at the path that opens nothing (a close would drop this process's locks on the file).
  struct stat st {};
  if (::stat(principal.c_str(), &st) != 0 || st.st_dev != interno->dispositivo ||
      st.st_ino != interno->inode) {
    return nullptr;
  }
  return interno;
}

}  // namespace

Resultado<std::shared_ptr<ConexoesMantidas>> ConexoesMantidas::abrir(const std::filesystem::path& principal) {
  auto interno = std::make_shared<Interno>();
  interno->caminho = principal.native();
  Conexao db = CVL_TRY(abrir_leitura(principal));
  // The read opens the log and maps its index; the statement's end ends the read transaction.
  {
    Preparada stmt = CVL_TRY(preparar(db.get(), "SELECT COUNT(*) FROM sqlite_master"));
    while (CVL_TRY(passo(db.get(), stmt.get())) == SQLITE_ROW) {
    }
  }
  struct stat st {};
  if (::stat(principal.c_str(), &st) != 0) {
    return std::unexpected(novo_erro(CodigoDeErro::corrupt, "a copia sumiu ao ser aberta"));
  }
  interno->dispositivo = st.st_dev;
  interno->inode = st.st_ino;
  interno->ociosas.push_back(std::move(db));
  ociosas_no_processo.fetch_add(1);
  {
    Registro& r = registro();
    std::lock_guard trava(r.mutex);
    r.por_caminho.insert_or_assign(interno->caminho, interno);
  }
  return std::shared_ptr<ConexoesMantidas>(new ConexoesMantidas(std::move(interno)));
}

ConexoesMantidas::ConexoesMantidas(std::shared_ptr<Interno> interno) : interno_(std::move(interno)) {}

ConexoesMantidas::~ConexoesMantidas() {
  fechar();
}

void ConexoesMantidas::fechar() {
  esquecer_do_registro(interno_);
  std::vector<Conexao> fechadas;
  {
    std::lock_guard trava(interno_->mutex);
    interno_->fechado = true;
    fechadas.swap(interno_->ociosas);
  }
  ociosas_no_processo.fetch_sub(fechadas.size());
  // Closed here, outside the lock.
}

std::size_t ConexoesMantidas::ociosas() const {
  std::lock_guard trava(interno_->mutex);
  return interno_->ociosas.size();
}

LeituraDoMotor::LeituraDoMotor(Conexao db, std::shared_ptr<Interno> dono)
    : db_(std::move(db)), dono_(std::move(dono)) {}

LeituraDoMotor::~LeituraDoMotor() {
  if (!db_ || !dono_) return;
  sqlite3* db = db_.get();
  // Its next reader arms it with its own deadline; the end of this read must not be cut short by this one's.
  sqlite3_progress_handler(db, 0, nullptr, nullptr);
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  // Only a connection left as it was lent, outside any transaction and with no statement open, waits again.
  const bool limpa = sqlite3_get_autocommit(db) != 0 && sqlite3_next_stmt(db, nullptr) == nullptr;
  Conexao devolvida = std::move(db_);
  {
    std::lock_guard trava(dono_->mutex);
    bool guardar = limpa && !dono_->fechado && dono_->ociosas.size() < ConexoesMantidas::kOciosas;
    if (guardar && ociosas_no_processo.fetch_add(1) >= kOciosasNoProcesso) {
      ociosas_no_processo.fetch_sub(1);  // the process has enough waiting
      guardar = false;
    }
    if (guardar) {
      dono_->ociosas.push_back(std::move(devolvida));
      return;
    }
  }
  // Otherwise it closes here, outside the pool's lock.
}

Resultado<LeituraDoMotor> ler_copia(const std::filesystem::path& principal) {
  if (auto dono = pool_de(principal)) {
    Conexao db;
    bool aberto = false;
    {
      std::lock_guard trava(dono->mutex);
      aberto = !dono->fechado;
      if (aberto && !dono->ociosas.empty()) {
        db = std::move(dono->ociosas.back());
        dono->ociosas.pop_back();
        ociosas_no_processo.fetch_sub(1);
      }
    }
    if (aberto) {
      // All the kept ones are lent: one more for the pool, given back like the others.
      if (!db) db = CVL_TRY(abrir_leitura(principal));
      armar_vigia(db);
      return LeituraDoMotor(std::move(db), std::move(dono));
    }
  }
  return LeituraDoMotor(CVL_TRY(abrir_leitura(principal)), nullptr);
}

}  // namespace cvl::sqlite
