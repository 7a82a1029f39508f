#include "copias_locais.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ranges>

#include "cvl/core/panico.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/sqlite/leitura_retida.hpp"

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
  if (guarda == nullptr) panico("a local working copy taken for reading reached a write-back");
  if (::faccessat(AT_FDCWD, caminho.c_str(), W_OK, AT_EACCESS) != 0)
    return std::unexpected(erro_de_io(errno));
  return {};
}

}  // namespace

std::optional<std::string> CopiasLocais::em_dia(const std::string& chave, const std::string& caminho) {
  std::optional<CopiaLocal> registrada;
  {
    auto registros = registros_.travar();
    if (auto it = registros->find(chave); it != registros->end()) {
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

Resultado<std::string> CopiasLocais::para_leitura(const std::string& chave, const std::string& caminho) {
  if (auto pasta = em_dia(chave, caminho)) return *pasta;
  return nova(chave, caminho);
}

void CopiasLocais::esquecer(const std::string& chave) {
  registros_.travar()->erase(chave);
}

Resultado<std::string> CopiasLocais::nova(const std::string& chave, const std::string& caminho) {
  esquecer(chave);  // its kept connection is closed before its folder goes
  const fs::path base = CVL_TRY(device::pasta_base());
  // Read while no connection of ours has the file open; then the copy comes from one read transaction, and
  // the version once more after it is closed: equal versions mean no commit landed between them.
  const auto antes = sqlite::versao_do_arquivo(caminho);
  std::string pasta;
  bool inteira = false;
  {
    auto retida = sqlite::LeituraRetida::abrir(caminho);
    if (retida) {
      pasta = CVL_TRY(device::refazer_copia_local(caminho, base, [&](const fs::path& nova_pasta) {
        return retida->copiar_para(nova_pasta / fs::path(caminho).filename());
      }));
      inteira = true;
    } else if (retida.error().code == CodigoDeErro::database_locked) {
      // Someone holds the file through all of SQLite's wait: a plain copy now could be torn.
      return std::unexpected(std::move(retida).error());
    }
  }
  // SQLite cannot read the file so (a hot journal that only a writer may roll back, a file that is not a
  // database): a plain copy, for the engine to roll back or report, serving this call only.
  if (!inteira) return device::copiar_local(caminho, base);
  const auto depois = sqlite::versao_do_arquivo(caminho);
  if (!antes || antes != depois) return pasta;
  const fs::path principal = principal_da_copia(pasta, caminho);
  // Without its kept connection a copy still serves.
  auto mantida = sqlite::ConexaoMantida::abrir(principal);
  const auto copia = sqlite::versao_do_arquivo(principal);
  if (!copia) return pasta;
  auto registros = registros_.travar();
  std::uint64_t ordem = 1;
  for (const auto& registro : *registros | std::views::values) {
    ordem = std::max(ordem, registro.ordem + 1);
  }
  registros->insert_or_assign(
      chave,
      CopiaLocal{.origem = *antes,
                 .copia = *copia,
                 .pasta = pasta,
                 .mantida = mantida ? std::make_shared<sqlite::ConexaoMantida>(std::move(*mantida)) : nullptr,
                 .ordem = ordem});
  // Each kept connection holds open files: only the copies recorded last keep theirs.
  const auto tem_conexao = [](const CopiaLocal& registro) { return registro.mantida != nullptr; };
  while (std::ranges::count_if(*registros | std::views::values, tem_conexao) > kConexoesMantidas) {
    auto com_conexao = *registros | std::views::values | std::views::filter(tem_conexao);
    (*std::ranges::min_element(com_conexao, {}, &CopiaLocal::ordem)).mantida.reset();
  }
  return pasta;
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
                                         const sqlite::Cell& valor) {
  CVL_TRY(exigir_gravavel(caminho, guarda));
  return guarda->gravar_celula(tabela, rowid, coluna, valor);
}

}  // namespace cvl::desktop
