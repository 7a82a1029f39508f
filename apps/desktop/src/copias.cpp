// The working folders' locks, the one lock pattern of a working copy, and the write-back to its origin.
#include "copias.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "cvl/core/texto.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "cvl/sqlite/arquivo_local.hpp"
#include "cvl/sqlite/motor.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

// The file name of the working copy's main file: the database's own name.
std::string nome_principal(const DatabaseRef& ref) {
  if (ref.eh_local()) return fs::path(ref.path).filename().string();
  return std::string(device::nome_do_arquivo(ref.path));
}

// The working folder of `ref` when its copy is up to date: the local file's version, or the device's state,
// is the one recorded with it. The caller holds the folder's lock, shared or alone.
Resultado<std::optional<std::string>> copia_em_dia(device::Provedor& provedor, CacheDeSnapshot& cache,
                                                   const std::string& chave, const DatabaseRef& ref) {
  if (ref.eh_local()) return cache.locais.em_dia(chave, ref.path);
  return cache.aparelho.em_dia(provedor, ref);
}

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

// What a cell edit may do beyond its row in the database of the working copy in `pasta`: whether it has a
// trigger (which may write what differs from one run to the next: a time, a random value), and whether any
// of its constraints resolves a conflict by REPLACE (an update may then delete another row).
struct AlemDaLinha {
  bool gatilhos = true;
  bool substituicoes = true;
};
AlemDaLinha alem_da_linha(const sqlite::Motor& motor, const std::string& pasta) {
  const auto pagina = motor.executar_leitura(
      pasta,
      Instrucao{.sql = "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger'), "
                       "(SELECT count(*) FROM sqlite_master WHERE sql LIKE '%replace%')",
                .somente_leitura = true},
      sqlite::PedidoDePagina{.ordem = std::nullopt, .offset = 0, .limit = 1});
  if (!pagina || pagina->rows.size() != 1 || pagina->rows[0].size() != 2) return {};
  const sqlite::Cell nenhum{std::int64_t{0}};
  return {.gatilhos = pagina->rows[0][0] != nenhum, .substituicoes = pagina->rows[0][1] != nenhum};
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
  return sob_a_trava(
      cache, chave, uso, [&] { return copia_em_dia(provedor, cache, chave, ref); },
      [&](CopiaTravada& copia) -> Resultado<void> {
        if (ref.eh_local() && uso == Uso::celula) {
          // Read while no connection of ours has the file open.
          auto registrada = cache.locais.registrada_em_dia(chave, ref.path);
          // Its version is read under the file's write lock, held until the edit: no commit comes between.
          copia.guarda = std::make_shared<sqlite::GuardaDeArquivoLocal>(ref.path);
          copia.guarda->reservar();
          // The recorded copy is of the very state under that lock: the edit then goes into it as well, and
          // the file is not copied again. Only where the version after the edit is a key at once: a WAL
          // file without a log gets one from the edit, which its close then folds in and takes away.
          const auto sob_a_trava = copia.guarda->versao();
          if (registrada && sob_a_trava && *sob_a_trava == registrada->origem &&
              sqlite::versao_firme(*sob_a_trava)) {
            copia.pasta = std::move(registrada->pasta);
          }
          // A file that has a log keeps it after the edit, as it had it: folded in and taken away at the
          // guard's close, its version would change once more, with no commit, and its copy be taken again.
          if (sob_a_trava && sob_a_trava->wal.existe) copia.guarda->manter_log_ao_fechar();
        } else if (ref.eh_local() && uso == Uso::escrita) {
          // The copy comes through the guard: it is of the very state that the write-back checks against.
          copia.guarda = std::make_shared<sqlite::GuardaDeArquivoLocal>(ref.path);
          copia.pasta = CVL_TRY(cache.locais.para_escrita(chave, ref.path, *copia.guarda));
        } else {
          device::EstadoRemoto estado;
          copia.pasta = CVL_TRY(obter_snapshot(provedor, cache, ref, &estado));
          if (!ref.eh_local()) {
            copia.estado = std::move(estado);
            // The copy is about to change, and the change may never reach the device (refused, failed, or
            // the process killed): from now on no process serves or pushes it as the device's content.
            if (uso != Uso::leitura) CVL_TRY(cache.aparelho.esquecer(ref));
          }
        }
        return {};
      });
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
  if (ref.eh_local()) {
    cache.locais.esquecer(identidade_do_banco(ref));
  } else {
    // An undo changes the device's state, which every process notices at its next use anyway.
    (void)cache.aparelho.esquecer(ref);
  }
}

Resultado<std::string> obter_snapshot(device::Provedor& provedor, CacheDeSnapshot& cache,
                                      const DatabaseRef& ref, device::EstadoRemoto* estado) {
  if (ref.eh_local()) return cache.locais.para_leitura(identidade_do_banco(ref), ref.path);
  return cache.aparelho.obter(provedor, ref, estado);
}

Resultado<void> gravar_na_origem(device::Provedor& provedor, const DatabaseRef& ref,
                                 const CopiaTravada& copia) {
  fs::path principal = fs::path(copia.pasta) / nome_principal(ref);
  CVL_TRY(sqlite::dobrar_wal(principal, sqlite::Verificacao::nenhuma));
  // A damaged copy would damage the origin for good: it never goes back.
  CVL_TRY(sqlite::verificar_integridade(principal));
  if (!ref.eh_local()) {
    if (!copia.estado) panico("uma copia de trabalho do aparelho sem o estado puxado chegou a uma devolucao");
    return provedor.devolver(ref, copia.pasta, copia.estado);
  }
  return devolver_ao_arquivo(ref.path, principal, copia.guarda.get());
}

Resultado<void> gravar_celula(device::Provedor& provedor, CacheDeSnapshot& cache, const sqlite::Motor& motor,
                              const DatabaseRef& ref, CopiaTravada& copia, std::string_view tabela,
                              std::int64_t rowid, std::string_view coluna, const sqlite::Cell& valor,
                              const std::optional<sqlite::Cell>& anterior) {
  if (!ref.eh_local()) {
    return concluir_escrita(provedor, cache, ref, copia,
                            motor.gravar_celula(copia.pasta, tabela, rowid, coluna, valor, anterior));
  }
  // One row goes into the file, not the whole copy: the write costs the row's pages, whatever the file's
  // size.
  if (!copia.guarda) panico("uma edicao de celula local chegou ao arquivo sem a sua guarda");
  const std::string chave = identidade_do_banco(ref);
  // The copy of the state the edit goes over takes the same change, when that change is sure to come out
  // the same there: a trigger may write what differs from one run to the next (a time, a random value).
  const AlemDaLinha alem = copia.pasta.empty() ? AlemDaLinha{} : alem_da_linha(motor, copia.pasta);
  const bool seguir = !alem.gatilhos;
  CVL_TRY(gravar_celula_no_arquivo(ref.path, copia.guarda.get(), tabela, rowid, coluna, valor, anterior));
  const auto depois = seguir ? copia.guarda->versao_depois_da_escrita() : std::nullopt;
  // Closed before the file's version is read again for any copy that follows.
  copia.guarda.reset();
  if (depois && cache.locais.seguir_a_escrita(
                    chave, ref.path, copia.pasta, *depois,
                    [&] { return motor.gravar_celula(copia.pasta, tabela, rowid, coluna, valor, anterior); },
                    !alem.substituicoes)) {
    return {};
  }
  // Someone else committed right after the edit, or the copy was not of the state it went over: one copy.
  // The edit is in the file whatever becomes of it: a copy that cannot be taken now is taken by the next
  // read, and the edit is answered as done.
  auto nova = cache.locais.para_leitura(chave, ref.path);
  copia.pasta = nova ? std::move(*nova) : std::string();
  return {};
}

Resultado<void> concluir_escrita(device::Provedor& provedor, CacheDeSnapshot& cache, const DatabaseRef& ref,
                                 const CopiaTravada& copia, Resultado<void> escrita) {
  if (escrita) escrita = gravar_na_origem(provedor, ref, copia);
  // The file took the working copy whole: the copy is the state the write left, when nobody else committed
  // since. Its log, if it has one, goes on to the file's own close as before.
  if (escrita && ref.eh_local() && copia.guarda) {
    if (const auto depois = copia.guarda->versao_depois_da_escrita()) {
      (void)cache.locais.seguir_a_escrita(identidade_do_banco(ref), ref.path, copia.pasta, *depois, nullptr);
    }
  }
  return escrita;
}

}  // namespace cvl::desktop
