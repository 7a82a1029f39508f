#include "copias.hpp"

#include <fcntl.h>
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
#include "cvl/sqlite/arquivo.hpp"
#include "cvl/sqlite/motor.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

bool eh_local(const DatabaseRef& ref) {
  return ref.deviceId == kAparelhoLocal;
}

// The file name of the working copy's main file: the database's own name.
std::string nome_principal(const DatabaseRef& ref) {
  if (eh_local(ref)) return fs::path(ref.path).filename().string();
  return std::string(device::nome_do_arquivo(ref.path));
}

// A fresh working copy of the local file `caminho`.
Resultado<std::string> copia_local_nova(const std::string& caminho) {
  fs::path base = CVL_TRY(device::pasta_base());
  return device::copiar_local(caminho, base);
}

// A fresh copy of a local file, its guard opened first: a commit that lands while the files are copied makes
// the write-back refuse, never go over it.
Resultado<std::string> copiar_com_guarda(const std::string& caminho,
                                         std::shared_ptr<sqlite::GuardaDeArquivoLocal>& guarda) {
  fs::path base = CVL_TRY(device::pasta_base());
  guarda = std::make_shared<sqlite::GuardaDeArquivoLocal>(caminho);
  return device::copiar_local(caminho, base);
}

// Two references to one device database (they differ at most in what a scan saw): one working folder.
bool mesmo_banco(const DatabaseRef& a, const DatabaseRef& b) {
  return a.deviceId == b.deviceId && a.packageId == b.packageId && a.path == b.path;
}

// A local write goes through the copy's guard, into a file that may be written. Opening read-write without
// creating tells a missing or unwritable file apart with the system's text, before SQLite would quietly fall
// back to read-only.
Resultado<void> exigir_gravavel(const std::string& caminho, const CopiaTravada& copia) {
  if (copia.guarda == nullptr) panico("a local working copy taken for reading reached a write-back");
  const int fd = ::open(caminho.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(erro_de_io(errno));
  ::close(fd);
  return {};
}

}  // namespace

std::unique_lock<std::mutex> CacheDeSnapshot::travar_pasta(const std::string& chave) {
  std::mutex* trava = nullptr;
  {
    std::lock_guard lock(pastas_trava_);
    auto& slot = pastas_[chave];
    if (!slot) slot = std::make_unique<std::mutex>();
    trava = slot.get();  // never removed, so it outlives the look-up lock
  }
  return std::unique_lock(*trava);
}

std::string identidade_do_banco(const DatabaseRef& ref) {
  if (!eh_local(ref)) {
    std::string como_pasta = ref.path;
    std::replace(como_pasta.begin(), como_pasta.end(), '/', '_');
    return ref.deviceId + "/" + ref.packageId + "/" + como_pasta;
  }
  std::error_code ec;
  const fs::path canonico = fs::canonical(ref.path, ec);
  return std::string(kAparelhoLocal) + "/" + std::string(kPacoteLocal) + "/" +
         (ec ? ref.path : canonico.native());
}

Resultado<CopiaTravada> copia_de_trabalho(device::Provedor& provedor, CacheDeSnapshot& cache,
                                          const DatabaseRef& ref, Uso uso) {
  CVL_TRY(device::validar_referencia(ref));
  return copia_conferida(provedor, cache, ref, uso);
}

Resultado<CopiaTravada> copia_conferida(device::Provedor& provedor, CacheDeSnapshot& cache,
                                        const DatabaseRef& ref, Uso uso) {
  CopiaTravada copia{.trava = travar_pasta_de(cache, ref), .pasta = {}};
  if (eh_local(ref) && uso == Uso::escrita) {
    copia.pasta = CVL_TRY(copiar_com_guarda(ref.path, copia.guarda));
  } else {
    copia.pasta = CVL_TRY(obter_snapshot(provedor, cache, ref));
  }
  return copia;
}

std::unique_lock<std::mutex> travar_pasta_de(CacheDeSnapshot& cache, const DatabaseRef& ref) {
  return cache.travar_pasta(identidade_do_banco(ref));
}

Resultado<CopiaTravada> copia_de_arquivo_local(CacheDeSnapshot& cache, const std::string& caminho) {
  // Neither an empty path nor one holding NUL can name an existing file; the rest is for `copiar_local`.
  if (caminho.empty() || caminho.find('\0') != std::string::npos) {
    return std::unexpected(novo_erro(CodigoDeErro::database_not_found).com_detalhe("path", caminho));
  }
  const DatabaseRef ref{.deviceId = std::string(kAparelhoLocal),
                        .packageId = std::string(kPacoteLocal),
                        .path = caminho,
                        .sizeBytes = 0,
                        .sidecars = {}};
  CopiaTravada copia{.trava = travar_pasta_de(cache, ref), .pasta = {}};
  copia.pasta = CVL_TRY(copia_local_nova(caminho));
  return copia;
}

namespace {

// No recorded state vouches for the working folder of `ref` any more, whichever reference recorded it: one
// to this database, or to another whose path names the same folder.
void esquecer(std::unordered_map<DatabaseRef, CopiaDeTrabalho>& entradas, const DatabaseRef& ref) {
  const std::string pasta = identidade_do_banco(ref);
  std::erase_if(entradas, [&](const auto& entrada) { return identidade_do_banco(entrada.first) == pasta; });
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
  // Another database whose copy shared this folder has just lost it.
  const std::string identidade = identidade_do_banco(ref);
  std::erase_if(*entradas, [&](const auto& entrada) {
    return !mesmo_banco(entrada.first, ref) && identidade_do_banco(entrada.first) == identidade;
  });
  entradas->insert_or_assign(ref, CopiaDeTrabalho{.estado = std::move(remoto), .pasta = pasta});
  return pasta;
}

Resultado<void> gravar_na_origem(device::Provedor& provedor, const DatabaseRef& ref,
                                 const CopiaTravada& copia) {
  fs::path principal = fs::path(copia.pasta) / nome_principal(ref);
  CVL_TRY(sqlite::dobrar_wal(principal, sqlite::Verificacao::nenhuma));
  // A damaged copy would damage the origin for good: it never goes back.
  CVL_TRY(sqlite::verificar_integridade(principal));
  if (!eh_local(ref)) return provedor.devolver(ref, copia.pasta);
  CVL_TRY(exigir_gravavel(ref.path, copia));
  return copia.guarda->gravar(principal);
}

Resultado<void> gravar_celula(device::Provedor& provedor, CacheDeSnapshot& cache, const sqlite::Motor& motor,
                              const DatabaseRef& ref, CopiaTravada& copia, std::string_view tabela,
                              std::int64_t rowid, std::string_view coluna, const sqlite::Cell& valor) {
  if (!eh_local(ref)) {
    return concluir_escrita(provedor, cache, ref, copia,
                            motor.gravar_celula(copia.pasta, tabela, rowid, coluna, valor));
  }
  // One row goes into the file, not the whole copy: the write costs the row's pages, whatever the file's
  // size.
  CVL_TRY(exigir_gravavel(ref.path, copia));
  CVL_TRY(copia.guarda->gravar_celula(tabela, rowid, coluna, valor));
  copia.pasta = CVL_TRY(copia_local_nova(ref.path));
  return {};
}

Resultado<void> concluir_escrita(device::Provedor& provedor, CacheDeSnapshot& cache, const DatabaseRef& ref,
                                 const CopiaTravada& copia, Resultado<void> escrita) {
  if (escrita) escrita = gravar_na_origem(provedor, ref, copia);
  if (!escrita) esquecer(*cache.entradas.travar(), ref);
  return escrita;
}

}  // namespace cvl::desktop
