// The local files' copies and their records, and the write of a change into the file through its guard.
#include "copias_locais.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "copias.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/registro_em_disco.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/sqlite/copia_do_arquivo.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

// How many local working copies keep a connection open at most.
constexpr std::ptrdiff_t kConexoesMantidas = 16;

// The main file of the working copy in `pasta` of the local file `caminho`.
fs::path principal_da_copia(const std::string& pasta, const std::string& caminho) {
  return fs::path(pasta) / fs::path(caminho).filename();
}

// A local write goes through the copy's guard, into a file that may be written. Asking the system (not
// opening the file, whose close would drop this process's SQLite locks on it) tells a missing or unwritable
// file apart with the system's text, before SQLite would quietly fall back to read-only.
Resultado<void> exigir_gravavel(const std::string& caminho, const sqlite::GuardaDeArquivoLocal* guarda) {
  if (guarda == nullptr) panico("uma copia de trabalho local tomada para leitura chegou a uma devolucao");
  if (::faccessat(AT_FDCWD, caminho.c_str(), W_OK, AT_EACCESS) != 0)
    return std::unexpected(erro_de_io(errno));
  return {};
}

// The record on disk of the copy in the folder `pasta`.
fs::path registro_da_copia(const fs::path& pasta) {
  return device::registro_da_copia_local(pasta);
}

constexpr std::string_view kCabecalho = "cvl-copia-local 1\n";

}  // namespace

std::string texto_da_copia(const std::string& chave, const CopiaLocal& copia) {
  // The identity (a path) may hold a line feed: it goes by its length.
  return std::string(kCabecalho) + std::to_string(chave.size()) + " " + chave + "\n" +
         sqlite::texto_da_versao(copia.origem) + "\n" + sqlite::texto_da_versao(copia.copia) + "\n";
}

std::optional<CopiaLocal> copia_do_texto(const std::string& chave, std::string_view texto) {
  const std::string identidade = std::to_string(chave.size()) + " " + chave + "\n";
  if (!texto.starts_with(kCabecalho)) return std::nullopt;
  texto.remove_prefix(kCabecalho.size());
  if (!texto.starts_with(identidade)) return std::nullopt;
  texto.remove_prefix(identidade.size());
  std::optional<sqlite::VersaoDoArquivo> versoes[2];
  for (auto& versao : versoes) {
    const std::size_t fim = texto.find('\n');
    if (fim == std::string_view::npos) return std::nullopt;
    versao = sqlite::versao_do_texto(texto.substr(0, fim));
    if (!versao) return std::nullopt;
    texto.remove_prefix(fim + 1);
  }
  if (!texto.empty()) return std::nullopt;
  return CopiaLocal{.origem = *versoes[0], .copia = *versoes[1], .pasta = {}};
}

std::optional<std::string> CopiasLocais::em_dia(const std::string& chave, const std::string& caminho) {
  auto registrada = registrada_em_dia(chave, caminho);
  if (!registrada) return std::nullopt;
  return std::move(registrada->pasta);
}

std::optional<CopiaLocal> CopiasLocais::registrada_em_dia(const std::string& chave,
                                                          const std::string& caminho) {
  std::optional<CopiaLocal> registrada;
  {
    auto registros = registros_.travar();
    if (auto it = registros->find(chave); it != registros->end()) {
      registrada =
          CopiaLocal{.origem = it->second.origem, .copia = it->second.copia, .pasta = it->second.pasta};
    }
  }
  bool do_disco = false;
  if (!registrada) {
    // An earlier process's copy, on the same checks as one of this process.
    const auto base = device::pasta_base();
    if (!base) return std::nullopt;
    const fs::path pasta = device::pasta_da_copia_local(caminho, *base);
    const auto texto = ler_registro(registro_da_copia(pasta));
    registrada = texto ? copia_do_texto(chave, *texto) : std::nullopt;
    if (!registrada) return std::nullopt;
    registrada->pasta = pasta.native();
    do_disco = true;
  }
  if (sqlite::versao_do_arquivo(caminho) != registrada->origem) return std::nullopt;
  // The copy's main file only: a write changes it (the engine folds its log in after every write, and the
  // record is dropped before any write), while SQLite's reads may touch the copy's log and its index without
  // changing a row.
  const auto copia = sqlite::versao_do_principal(principal_da_copia(registrada->pasta, caminho));
  if (!copia || copia->principal != registrada->copia.principal ||
      copia->contador != registrada->copia.contador) {
    return std::nullopt;
  }
  CopiaLocal achada{.origem = registrada->origem, .copia = registrada->copia, .pasta = registrada->pasta};
  if (do_disco) registrar(chave, caminho, std::move(*registrada));
  return achada;
}

bool CopiasLocais::seguir_a_escrita(const std::string& chave, const std::string& caminho,
                                    const std::string& pasta, const sqlite::VersaoDoArquivo& origem,
                                    const std::function<Resultado<void>()>& mudar, bool mesmas_contagens) {
  // The copy keeps its file (the change goes in place), so its kept connections stay good for it.
  std::shared_ptr<sqlite::ConexoesMantidas> mantidas;
  std::optional<sqlite::VersaoDoArquivo> antiga;
  {
    auto registros = registros_.travar();
    if (auto it = registros->find(chave); it != registros->end() && it->second.pasta == pasta) {
      mantidas = it->second.mantidas;
      antiga = it->second.copia;
    }
  }
  if (mudar && !mudar()) return false;
  // Read while no connection of ours writes the copy; its main file alone holds it (the engine folds its log
  // in after every write).
  const auto copia = sqlite::versao_do_arquivo(principal_da_copia(pasta, caminho));
  if (!copia || copia->wal.existe) return false;
  if (const auto registro = contagens_da_copia(principal_da_copia(pasta, caminho));
      mesmas_contagens && antiga && registro) {
    sqlite::levar_contagens(*registro, *antiga, *copia);
  }
  CopiaLocal registrada{.origem = origem, .copia = *copia, .pasta = pasta, .mantidas = std::move(mantidas)};
  // As for a new copy: without its record on disk the copy still serves this process.
  (void)gravar_registro(registro_da_copia(pasta), texto_da_copia(chave, registrada));
  registrar(chave, caminho, std::move(registrada));
  return true;
}

Resultado<std::string> CopiasLocais::para_leitura(const std::string& chave, const std::string& caminho) {
  if (auto pasta = em_dia(chave, caminho)) return *pasta;
  return nova(chave, caminho);
}

void CopiasLocais::esquecer(const std::string& chave) {
  std::shared_ptr<sqlite::ConexoesMantidas> mantidas;
  {
    auto registros = registros_.travar();
    if (auto it = registros->find(chave); it != registros->end()) mantidas = std::move(it->second.mantidas);
    registros->erase(chave);
  }
  // Its kept connections close now, before anything rewrites the folder.
  if (mantidas) mantidas->fechar();
}

Resultado<std::string> CopiasLocais::nova(const std::string& chave, const std::string& caminho) {
  esquecer(chave);  // its kept connection is closed before its folder goes
  const fs::path base = CVL_TRY(device::pasta_base());
  std::string pasta;
  // One committed state, whose versions are its key only where no commit can hide between them.
  const auto feita = CVL_TRY(sqlite::copiar_arquivo(
      caminho,
      [&](const sqlite::CopiarPara& copiar) -> Resultado<fs::path> {
        pasta = CVL_TRY(device::refazer_copia_local(caminho, base, [&](const fs::path& nova_pasta) {
          return copiar(nova_pasta / fs::path(caminho).filename());
        }));
        return principal_da_copia(pasta, caminho);
      },
      contagens_da_copia));
  // SQLite cannot read the file so (a hot journal that only a writer may roll back, a file that is not a
  // database): a plain copy, for the engine to roll back or report, serving this call only.
  if (!feita.principal) return device::copiar_local(caminho, base);
  if (!feita.versoes) return pasta;
  CopiaLocal registrada{.origem = feita.versoes->origem, .copia = feita.versoes->copia, .pasta = pasta};
  // Written while the folder's lock is held alone, after the copy took the folder's place: a kill before it
  // leaves the record of the copy before, which the new one's version no longer matches. Without its record
  // on disk the copy still serves this process.
  (void)gravar_registro(registro_da_copia(pasta), texto_da_copia(chave, registrada));
  registrar(chave, caminho, std::move(registrada));
  return pasta;
}

void CopiasLocais::registrar(const std::string& chave, const std::string& caminho, CopiaLocal copia) {
  // Without its kept connections a copy still serves.
  if (!copia.mantidas) {
    auto mantidas = sqlite::ConexoesMantidas::abrir(principal_da_copia(copia.pasta, caminho));
    if (mantidas) copia.mantidas = std::move(*mantidas);
  }
  std::vector<std::shared_ptr<sqlite::ConexoesMantidas>> fechadas;  // closed once the lock is released
  auto registros = registros_.travar();
  std::uint64_t ordem = 1;
  for (const auto& registro : *registros | std::views::values) {
    ordem = std::max(ordem, registro.ordem + 1);
  }
  copia.ordem = ordem;
  if (auto it = registros->find(chave); it != registros->end()) fechadas.push_back(it->second.mantidas);
  registros->insert_or_assign(chave, std::move(copia));
  // Each kept connection holds open files: only the copies recorded last keep theirs.
  const auto tem_conexao = [](const CopiaLocal& registro) { return registro.mantidas != nullptr; };
  while (std::ranges::count_if(*registros | std::views::values, tem_conexao) > kConexoesMantidas) {
    auto com_conexao = *registros | std::views::values | std::views::filter(tem_conexao);
    fechadas.push_back(
        std::exchange((*std::ranges::min_element(com_conexao, {}, &CopiaLocal::ordem)).mantidas, nullptr));
  }
}

Resultado<std::string> CopiasLocais::para_escrita(const std::string& chave, const std::string& caminho,
                                                  sqlite::GuardaDeArquivoLocal& guarda) {
  esquecer(chave);
  const fs::path base = CVL_TRY(device::pasta_base());
  return device::refazer_copia_local(caminho, base, [&](const fs::path& nova_pasta) {
    return guarda.copiar_para(nova_pasta / fs::path(caminho).filename());
  });
}

Resultado<void> devolver_ao_arquivo(const std::string& caminho, const fs::path& principal,
                                    sqlite::GuardaDeArquivoLocal* guarda) {
  CVL_TRY(exigir_gravavel(caminho, guarda));
  return guarda->gravar(principal);
}

Resultado<void> gravar_celula_no_arquivo(const std::string& caminho, sqlite::GuardaDeArquivoLocal* guarda,
                                         std::string_view tabela, std::int64_t rowid, std::string_view coluna,
                                         const sqlite::Cell& valor,
                                         const std::optional<sqlite::Cell>& anterior) {
  CVL_TRY(exigir_gravavel(caminho, guarda));
  return guarda->gravar_celula(tabela, rowid, coluna, valor, anterior);
}

}  // namespace cvl::desktop
