// The local files' copies and their records, the local file as the origin of its copy, and the write of a
// change into the file through its guard.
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

// A local file as the origin of its working copy: the copy stands for the file while the file keeps its
// version (`CopiasLocais`), and a change goes into the file through the copy's guard.
class OrigemLocal final : public OrigemDaCopia {
 public:
  Resultado<std::optional<std::string>> em_dia(const Banco& banco) const override {
    return banco.cache.locais.em_dia(banco.chave, banco.ref.path);
  }

  Resultado<std::string> obter(const Banco& banco, device::EstadoRemoto* /*estado*/) const override {
    return banco.cache.locais.para_leitura(banco.chave, banco.ref.path);
  }

  Resultado<void> tomar(const Banco& banco, Uso uso, CopiaTravada& copia) const override {
    CopiasLocais& locais = banco.cache.locais;
    const std::string& chave = banco.chave;
    const DatabaseRef& ref = banco.ref;
    if (uso == Uso::celula) {
      // Read while no connection of ours has the file open.
      auto registrada = locais.registrada_em_dia(chave, ref.path);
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
    } else if (uso == Uso::escrita) {
      // The copy comes through the guard: it is of the very state that the write-back checks against.
      copia.guarda = std::make_shared<sqlite::GuardaDeArquivoLocal>(ref.path);
      copia.pasta = CVL_TRY(locais.para_escrita(chave, ref.path, *copia.guarda));
    } else {
      copia.pasta = CVL_TRY(obter(banco, nullptr));
    }
    return {};
  }

  std::string nome_principal(const DatabaseRef& ref) const override {
    return fs::path(ref.path).filename().string();
  }

  Resultado<void> devolver(device::Provedor& /*provedor*/, const DatabaseRef& ref, const CopiaTravada& copia,
                           const fs::path& principal) const override {
    return devolver_ao_arquivo(ref.path, principal, copia.guarda.get());
  }

  void depois_da_devolucao(const Banco& banco, const CopiaTravada& copia) const override {
    // The file took the working copy whole: the copy is the state the write left, when nobody else committed
    // since. Its log, if it has one, goes on to the file's own close as before.
    if (!copia.guarda) return;
    if (const auto depois = copia.guarda->versao_depois_da_escrita()) {
      (void)banco.cache.locais.seguir_a_escrita(banco.chave, banco.ref.path, copia.pasta, *depois, nullptr);
    }
  }

  Resultado<void> gravar_celula(const Banco& banco, const sqlite::Motor& motor, CopiaTravada& copia,
                                std::string_view tabela, std::int64_t rowid, std::string_view coluna,
                                const sqlite::Cell& valor,
                                const std::optional<sqlite::Cell>& anterior) const override {
    CopiasLocais& locais = banco.cache.locais;
    const DatabaseRef& ref = banco.ref;
    // One row goes into the file, not the whole copy: the write costs the row's pages, whatever the file's
    // size.
    if (!copia.guarda) panico("uma edicao de celula local chegou ao arquivo sem a sua guarda");
    const std::string& chave = banco.chave;
    // The copy of the state the edit goes over takes the same change, when that change is sure to come out
    // the same there: a trigger may write what differs from one run to the next (a time, a random value).
    const AlemDaLinha alem = copia.pasta.empty() ? AlemDaLinha{} : alem_da_linha(motor, copia.pasta);
    const bool seguir = !alem.gatilhos;
    CVL_TRY(gravar_celula_no_arquivo(ref.path, copia.guarda.get(), tabela, rowid, coluna, valor, anterior));
    const auto depois = seguir ? copia.guarda->versao_depois_da_escrita() : std::nullopt;
    // Closed before the file's version is read again for any copy that follows.
    copia.guarda.reset();
    if (depois &&
        locais.seguir_a_escrita(
            chave, ref.path, copia.pasta, *depois,
            [&] { return motor.gravar_celula(copia.pasta, tabela, rowid, coluna, valor, anterior); },
            !alem.substituicoes)) {
      return {};
    }
    // Someone else committed right after the edit, or the copy was not of the state it went over: one copy.
    // The edit is in the file whatever becomes of it: a copy that cannot be taken now is taken by the next
    // read, and the edit is answered as done.
    auto nova = locais.para_leitura(chave, ref.path);
    copia.pasta = nova ? std::move(*nova) : std::string();
    return {};
  }

  Resultado<void> esquecer(CacheDeSnapshot& cache, const DatabaseRef& /*ref*/,
                           const std::string& chave) const override {
    cache.locais.esquecer(chave);
    return {};
  }
};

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

const OrigemDaCopia& origem_local() {
  static const OrigemLocal origem;
  return origem;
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
