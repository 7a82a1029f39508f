// The copy of a user's database file as one committed state, with the versions that may keep it.
#include "cvl/sqlite/copia_do_arquivo.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "cvl/core/registro_em_disco.hpp"
#include "leitura_retida.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {
namespace fs = std::filesystem;

Resultado<CopiaDoArquivo> copiar_arquivo(const fs::path& caminho, const FazerCopia& fazer,
                                         const ArquivoDeContagens& contagens) {
  // Read while no connection of ours has the file open; then the copy comes from one read transaction, and
  // the version once more after it is closed: equal versions mean no commit landed between them. The log's
  // last commit in the version read before must be one that readers see already: a writer puts its frames
  // in the log before it names them in the index that readers go by, so the copy may not hold a commit that
  // both versions show.
  std::int64_t lida_em = relogio_ns();
  auto antes = versao_do_arquivo(caminho);
  if (antes && !versao_firme(*antes) && !versao_assentada(*antes, lida_em)) {
    // A WAL file without a log, written a moment ago: only its times tell a later commit, and they may not
    // until the kernel's coarse clock ticks on. Wait for that (two ticks at most), so that this copy can be
    // kept. Any other file's version moves with every commit, and is a key at once.
    const std::int64_t folga = folga_do_relogio_ns();
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::clamp<std::int64_t>(
        antes->principal.mudado_ns + folga - lida_em + 100'000, 0, folga + 100'000)));
    lida_em = relogio_ns();
    antes = versao_do_arquivo(caminho);
  }
  const bool visivel = antes && ultimo_commit_visivel(caminho, *antes);
  CopiaDoArquivo feita;
  std::optional<std::vector<Table>> tabelas;
  {
    auto retida = LeituraRetida::abrir(caminho);
    if (retida) {
      feita.principal = CVL_TRY(fazer([&](const fs::path& destino) { return retida->copiar_para(destino); }));
      tabelas = retida->tabelas();
    } else if (retida.error().code == CodigoDeErro::database_locked) {
      // Someone holds the file through all of SQLite's wait: a plain copy now could be torn.
      return std::unexpected(std::move(retida).error());
    }
  }
  // SQLite cannot read the file so: nothing copied, for the caller to copy plainly.
  if (!feita.principal) return feita;
  const auto depois = versao_do_arquivo(caminho);
  // A version that a later commit may leave as it is is no key: such a copy serves this call only, and the
  // next read copies again.
  if (!visivel || antes != depois || !(versao_firme(*antes) || versao_assentada(*antes, lida_em)))
    return feita;
  // Read before any connection of ours opens the copy.
  const auto copia = versao_do_arquivo(*feita.principal);
  if (!copia) return feita;
  // The rows counted from the very snapshot the copy holds, so the engine need not count them again.
  if (const auto registro = contagens ? contagens(*feita.principal) : std::nullopt; tabelas && registro)
    registrar_contagens(*registro, *copia, *tabelas);
  feita.versoes = CopiaDoArquivo::Versoes{.origem = *antes, .copia = *copia};
  return feita;
}

void levar_contagens(const fs::path& registro, const VersaoDoArquivo& de, const VersaoDoArquivo& para) {
  const auto texto = ler_registro(registro);
  auto contagens = texto ? contagens_do_texto(*texto) : std::nullopt;
  if (!contagens || contagens->versao != de) return;
  contagens->versao = para;
  (void)gravar_registro(registro, texto_das_contagens(*contagens));
}

}  // namespace cvl::sqlite
