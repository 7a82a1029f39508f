#include "copias.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <ranges>
#include <system_error>
#include <unordered_map>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "cvl/sqlite/arquivo.hpp"
#include "cvl/sqlite/conexao_mantida.hpp"
#include "cvl/sqlite/leitura_retida.hpp"
#include "cvl/sqlite/motor.hpp"
#include "cvl/sqlite/versao.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

// How many local working copies keep a connection open at most.
constexpr std::ptrdiff_t kConexoesMantidas = 16;

bool eh_local(const DatabaseRef& ref) {
  return ref.deviceId == kAparelhoLocal;
}

// The file name of the working copy's main file: the database's own name.
std::string nome_principal(const DatabaseRef& ref) {
  if (eh_local(ref)) return fs::path(ref.path).filename().string();
  return std::string(device::nome_do_arquivo(ref.path));
}

// The main file of the working copy in `pasta` of the local file `caminho`.
fs::path principal_da_copia(const std::string& pasta, const std::string& caminho) {
  return fs::path(pasta) / fs::path(caminho).filename();
}

// The recorded copy of the local file `caminho`, when the file and the copy still have the versions recorded
// with it. The caller holds the folder's lock, shared or alone.
std::optional<std::string> copia_local_em_dia(CacheDeSnapshot& cache, const std::string& chave,
                                              const std::string& caminho) {
  std::optional<CopiaLocal> registrada;
  {
    auto locais = cache.locais.travar();
    if (auto it = locais->find(chave); it != locais->end()) {
      registrada =
          CopiaLocal{.origem = it->second.origem, .copia = it->second.copia, .pasta = it->second.pasta};
    }
  }
  if (!registrada) return std::nullopt;
  if (sqlite::versao_do_arquivo(caminho) != registrada->origem) return std::nullopt;
  // The copy's main file only: a write changes it (the engine folds its log in after every write, and the
  // record is dropped before any write), while SQLite's reads may touch the copy's log and its index without
  // changing a row.
  const auto copia = sqlite::versao_do_arquivo(principal_da_copia(registrada->pasta, caminho));
  if (!copia || copia->principal != registrada->copia.principal ||
      copia->contador != registrada->copia.contador) {
    return std::nullopt;
  }
  return registrada->pasta;
}

// A new working copy of the local file `caminho`, its files copied while a read transaction of the file is
// held, so they hold one committed state. It is recorded for the file only when the file's version was the
// same before and after the copy; otherwise (a commit landed meanwhile, or SQLite could not read the file so)
// it serves this call only. The caller holds the folder's lock alone.
Resultado<std::string> copia_local_nova(CacheDeSnapshot& cache, const std::string& chave,
                                        const std::string& caminho) {
  cache.locais.travar()->erase(chave);
  fs::path base = CVL_TRY(device::pasta_base());
  auto retida = sqlite::LeituraRetida::abrir(caminho);
  const auto antes = sqlite::versao_do_arquivo(caminho);
  std::string pasta = CVL_TRY(device::copiar_local(caminho, base));
  const auto depois = sqlite::versao_do_arquivo(caminho);
  if (!retida || !antes || antes != depois) return pasta;
  const fs::path principal = principal_da_copia(pasta, caminho);
  // Without its kept connection a copy still serves, each read rebuilding the log's index. Opened before the
  // copy's version is read: a journal copied beside the file is rolled back by the first connection.
  auto mantida = sqlite::ConexaoMantida::abrir(principal);
  const auto copia = sqlite::versao_do_arquivo(principal);
  if (!copia) return pasta;
  auto locais = cache.locais.travar();
  std::uint64_t ordem = 1;
  for (const auto& registro : *locais | std::views::values) {
    ordem = std::max(ordem, registro.ordem + 1);
  }
  locais->insert_or_assign(
      chave,
      CopiaLocal{.origem = *antes,
                 .copia = *copia,
                 .pasta = pasta,
                 .mantida = mantida ? std::make_shared<sqlite::ConexaoMantida>(std::move(*mantida)) : nullptr,
                 .ordem = ordem});
  // Each kept connection holds three open files and the index's mapping: only the copies recorded last keep
  // theirs.
  const auto tem_conexao = [](const CopiaLocal& registro) { return registro.mantida != nullptr; };
  while (std::ranges::count_if(*locais | std::views::values, tem_conexao) > kConexoesMantidas) {
    auto com_conexao = *locais | std::views::values | std::views::filter(tem_conexao);
    (*std::ranges::min_element(com_conexao, {}, &CopiaLocal::ordem)).mantida.reset();
  }
  return pasta;
}

// The working copy of a local file: the recorded one while it is up to date, else a new one. The caller
// holds the folder's lock alone.
Resultado<std::string> copia_local(CacheDeSnapshot& cache, const std::string& chave,
                                   const std::string& caminho) {
  if (auto pasta = copia_local_em_dia(cache, chave, caminho)) return *pasta;
  return copia_local_nova(cache, chave, caminho);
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
  if (auto aberto = abrir_arquivo_comum(caminho, O_RDWR); !aberto)
    return std::unexpected(erro_de_io(aberto.error()));
  return {};
}

// The working folder of `ref` when its copy is up to date: the local file's version, or the device's state,
// is the one recorded with it. The caller holds the folder's lock, shared or alone.
Resultado<std::optional<std::string>> copia_em_dia(device::Provedor& provedor, CacheDeSnapshot& cache,
                                                   const std::string& chave, const DatabaseRef& ref) {
  if (eh_local(ref)) return copia_local_em_dia(cache, chave, ref.path);
  const device::EstadoRemoto remoto = CVL_TRY(provedor.estado_remoto(ref));
  auto entradas = cache.entradas.travar();
  if (auto it = entradas->find(ref); it != entradas->end() && it->second.estado == remoto) {
    return it->second.pasta;
  }
  return std::nullopt;
}

}  // namespace

std::shared_mutex& CacheDeSnapshot::trava_da_pasta(const std::string& chave) {
  std::lock_guard lock(pastas_trava_);
  auto& slot = pastas_[chave];
  if (!slot) slot = std::make_unique<std::shared_mutex>();
  return *slot;  // never removed, so it outlives the look-up lock
}

std::unique_lock<std::shared_mutex> CacheDeSnapshot::travar_pasta(const std::string& chave) {
  return std::unique_lock(trava_da_pasta(chave));
}

std::shared_lock<std::shared_mutex> CacheDeSnapshot::ler_pasta(const std::string& chave) {
  return std::shared_lock(trava_da_pasta(chave));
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
  const std::string chave = identidade_do_banco(ref);
  if (uso == Uso::leitura) {
    auto leitura = cache.ler_pasta(chave);
    if (auto pasta = CVL_TRY(copia_em_dia(provedor, cache, chave, ref))) {
      return CopiaTravada{
          .trava = {}, .pasta = std::move(*pasta), .guarda = nullptr, .leitura = std::move(leitura)};
    }
  }
  CopiaTravada copia{.trava = cache.travar_pasta(chave), .pasta = {}};
  if (eh_local(ref) && uso == Uso::escrita) {
    // The guard first: it stands for the file as it is now, and the copy, whether kept or taken anew, is of
    // that same state (a file whose version is unchanged has had no commit since), so a commit that lands
    // later makes the write-back refuse, never go over it.
    copia.guarda = std::make_shared<sqlite::GuardaDeArquivoLocal>(ref.path);
    copia.pasta = CVL_TRY(copia_local(cache, chave, ref.path));
    // The write changes the copy: it no longer stands for the file.
    cache.locais.travar()->erase(chave);
  } else {
    copia.pasta = CVL_TRY(obter_snapshot(provedor, cache, ref));
  }
  return copia;
}

std::unique_lock<std::shared_mutex> travar_pasta_de(CacheDeSnapshot& cache, const DatabaseRef& ref) {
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
  const std::string chave = identidade_do_banco(ref);
  {
    auto leitura = cache.ler_pasta(chave);
    if (auto pasta = copia_local_em_dia(cache, chave, caminho)) {
      return CopiaTravada{
          .trava = {}, .pasta = std::move(*pasta), .guarda = nullptr, .leitura = std::move(leitura)};
    }
  }
  CopiaTravada copia{.trava = cache.travar_pasta(chave), .pasta = {}};
  copia.pasta = CVL_TRY(copia_local(cache, chave, caminho));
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
  if (eh_local(ref)) cache.locais.travar()->erase(identidade_do_banco(ref));
}

Resultado<std::string> obter_snapshot(device::Provedor& provedor, CacheDeSnapshot& cache,
                                      const DatabaseRef& ref) {
  if (eh_local(ref)) return copia_local(cache, identidade_do_banco(ref), ref.path);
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
  copia.pasta = CVL_TRY(copia_local_nova(cache, identidade_do_banco(ref), ref.path));
  return {};
}

Resultado<void> concluir_escrita(device::Provedor& provedor, CacheDeSnapshot& cache, const DatabaseRef& ref,
                                 const CopiaTravada& copia, Resultado<void> escrita) {
  if (escrita) escrita = gravar_na_origem(provedor, ref, copia);
  if (!escrita) esquecer(*cache.entradas.travar(), ref);
  return escrita;
}

}  // namespace cvl::desktop
