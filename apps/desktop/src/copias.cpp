// The working folders' locks, the one lock pattern of a working copy, and the write-back to its origin.
#include "copias.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "cvl/core/texto.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/sqlite/arquivo_local.hpp"
#include "cvl/sqlite/motor.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

// The one lock pattern of a working folder: a read of a copy that is up to date (`em_dia`) shares the
// folder's lock; a read that must refresh the copy, and every write, holds it alone to the end (`obter`).
template <typename EmDia, typename Obter>
Resultado<CopiaTravada> sob_a_trava(CacheDeSnapshot& cache, const std::string& chave, Uso uso, EmDia em_dia,
                                    Obter obter) {
  if (uso == Uso::leitura) {
    auto leitura = CVL_TRY(cache.ler_pasta(chave));
    if (auto pasta = CVL_TRY(em_dia()))
      return CopiaTravada{.trava = std::move(leitura), .pasta = std::move(*pasta)};
  }
  CopiaTravada copia{.trava = CVL_TRY(cache.travar_pasta(chave)), .pasta = {}};
  CVL_TRY(obter(copia));
  return copia;
}

}  // namespace

std::shared_mutex& CacheDeSnapshot::trava_da_pasta(const std::string& chave) {
  std::lock_guard lock(pastas_trava_);
  auto& slot = pastas_[chave];
  if (!slot) slot = std::make_unique<std::shared_mutex>();
  return *slot;  // never removed, so it outlives the look-up lock
}

Resultado<TravaDePasta> CacheDeSnapshot::travar_pasta(const std::string& chave) {
  TravaDePasta trava{.sozinha = std::unique_lock(trava_da_pasta(chave))};
  const auto base = CVL_TRY(device::pasta_base());
  trava.entre_processos = CVL_TRY(TravaEntreProcessos::travar(base, chave, ModoDaTrava::exclusiva));
  return trava;
}

Resultado<TravaDePasta> CacheDeSnapshot::ler_pasta(const std::string& chave) {
  TravaDePasta trava{.sozinha = {}, .compartilhada = std::shared_lock(trava_da_pasta(chave))};
  const auto base = CVL_TRY(device::pasta_base());
  trava.entre_processos = CVL_TRY(TravaEntreProcessos::travar(base, chave, ModoDaTrava::compartilhada));
  return trava;
}

Resultado<CopiaTravada> copia_de_trabalho(device::Provedor& provedor, CacheDeSnapshot& cache,
                                          const DatabaseRef& ref, Uso uso) {
  CVL_TRY(device::validar_referencia(ref));
  return copia_conferida(provedor, cache, ref, uso);
}

Resultado<CopiaTravada> copia_conferida(device::Provedor& provedor, CacheDeSnapshot& cache,
                                        const DatabaseRef& ref, Uso uso) {
  const std::string chave = identidade_do_banco(ref);
  const OrigemDaCopia& origem = origem_da_copia(ref);
  const Banco banco{.cache = cache, .provedor = provedor, .ref = ref, .chave = chave};
  return sob_a_trava(
      cache, chave, uso, [&] { return origem.em_dia(banco); },
      [&](CopiaTravada& copia) { return origem.tomar(banco, uso, copia); });
}

Resultado<TravaDePasta> travar_pasta_de(CacheDeSnapshot& cache, const DatabaseRef& ref) {
  return cache.travar_pasta(identidade_do_banco(ref));
}

Resultado<CopiaTravada> copia_de_arquivo_local(CacheDeSnapshot& cache, const std::string& caminho) {
  // Neither an empty path nor one holding NUL can name an existing file; the rest is for the copy.
  if (caminho.empty() || caminho.find('\0') != std::string::npos) {
    return std::unexpected(novo_erro(CodigoDeErro::database_not_found).com_detalhe("path", caminho));
  }
  const DatabaseRef ref{.deviceId = std::string(kAparelhoLocal),
                        .packageId = std::string(kPacoteLocal),
                        .path = caminho,
                        .sizeBytes = 0,
                        .sidecars = {}};
  const std::string chave = identidade_do_banco(ref);
  return sob_a_trava(
      cache, chave, Uso::leitura,
      [&]() -> Resultado<std::optional<std::string>> { return cache.locais.em_dia(chave, caminho); },
      [&](CopiaTravada& copia) -> Resultado<void> {
        copia.pasta = CVL_TRY(cache.locais.para_leitura(chave, caminho));
        return {};
      });
}

void esquecer_copia(CacheDeSnapshot& cache, const DatabaseRef& ref) {
  // A device database's record that cannot be dropped is no harm here: an undo changes the device's state,
  // which every process notices at its next use anyway.
  (void)origem_da_copia(ref).esquecer(cache, ref, identidade_do_banco(ref));
}

Resultado<std::string> obter_snapshot(device::Provedor& provedor, CacheDeSnapshot& cache,
                                      const DatabaseRef& ref, device::EstadoRemoto* estado) {
  const std::string chave = identidade_do_banco(ref);
  return origem_da_copia(ref).obter(Banco{.cache = cache, .provedor = provedor, .ref = ref, .chave = chave},
                                    estado);
}

Resultado<void> gravar_na_origem(device::Provedor& provedor, const DatabaseRef& ref,
                                 const CopiaTravada& copia) {
  const OrigemDaCopia& origem = origem_da_copia(ref);
  fs::path principal = fs::path(copia.pasta) / origem.nome_principal(ref);
  CVL_TRY(sqlite::dobrar_wal(principal, sqlite::Verificacao::nenhuma));
  // A damaged copy would damage the origin for good: it never goes back.
  CVL_TRY(sqlite::verificar_integridade(principal));
  return origem.devolver(provedor, ref, copia, principal);
}

Resultado<void> gravar_celula(device::Provedor& provedor, CacheDeSnapshot& cache, const sqlite::Motor& motor,
                              const DatabaseRef& ref, CopiaTravada& copia, std::string_view tabela,
                              std::int64_t rowid, std::string_view coluna, const sqlite::Cell& valor,
                              const std::optional<sqlite::Cell>& anterior) {
  const std::string chave = identidade_do_banco(ref);
  return origem_da_copia(ref).gravar_celula(
      Banco{.cache = cache, .provedor = provedor, .ref = ref, .chave = chave}, motor, copia, tabela, rowid,
      coluna, valor, anterior);
}

Resultado<void> concluir_escrita(device::Provedor& provedor, CacheDeSnapshot& cache, const DatabaseRef& ref,
                                 const CopiaTravada& copia, Resultado<void> escrita) {
  if (escrita) escrita = gravar_na_origem(provedor, ref, copia);
  if (escrita) {
    const std::string chave = identidade_do_banco(ref);
    origem_da_copia(ref).depois_da_devolucao(
        Banco{.cache = cache, .provedor = provedor, .ref = ref, .chave = chave}, copia);
  }
  return escrita;
}

const OrigemDaCopia& origem_da_copia(const DatabaseRef& ref) {
  return ref.eh_local() ? origem_local() : origem_no_aparelho();
}

}  // namespace cvl::desktop
