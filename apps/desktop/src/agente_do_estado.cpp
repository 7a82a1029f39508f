#include "agente_do_estado.hpp"

#include <system_error>

#include "copias.hpp"
#include "cvl/core/aleatorio.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "cvl/sqlite/arquivo_local.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

// This run's before-agent copy of a database while the write it comes before is under way: filled beside its
// place before the write, it takes that place only once the write reached the origin (`guardar`), and is
// removed otherwise.
class RetratoProvisorio {
 public:
  explicit RetratoProvisorio(fs::path destino)
      : destino_(std::move(destino)), provisoria_(destino_.parent_path() / (".parcial-" + uuid_v4())) {}
  RetratoProvisorio(const RetratoProvisorio&) = delete;
  RetratoProvisorio& operator=(const RetratoProvisorio&) = delete;
  ~RetratoProvisorio() {
    std::error_code ec;
    if (!guardado_) fs::remove_all(provisoria_, ec);
  }
  const fs::path& caminho() const { return provisoria_; }
  // Renamed into place whole and folded, so a copy found in place can always be restored.
  Resultado<void> guardar() {
    std::error_code ec;
    fs::rename(provisoria_, destino_, ec);
    if (ec) return std::unexpected(erro_de_io(ec));
    guardado_ = true;
    return {};
  }

 private:
  fs::path destino_;
  fs::path provisoria_;
  bool guardado_ = false;
};

// Copies every plain file of `origem` into `destino` under its own name.
Resultado<void> copiar_arquivos(const fs::path& origem, const fs::path& destino) {
  std::error_code ec;
  fs::directory_iterator it(origem, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(status)) continue;
    std::error_code ec_copia;
    fs::copy_file(it->path(), destino / it->path().filename(), fs::copy_options::overwrite_existing,
                  ec_copia);
    if (ec_copia) return std::unexpected(erro_de_io(ec_copia));
  }
  if (ec)
    return std::unexpected(novo_erro(CodigoDeErro::database_not_found, texto_de_erro_do_sistema(ec.value())));
  return {};
}

// Copies the working folder `pasta` beside the before-agent folder of `referencia` in the run `sessao`.
Resultado<std::unique_ptr<RetratoProvisorio>> tirar_retrato(const std::string& pasta, std::string_view sessao,
                                                            const DatabaseRef& referencia) {
  const fs::path base = CVL_TRY(device::pasta_base());
  auto retrato =
      std::make_unique<RetratoProvisorio>(CVL_TRY(device::pasta_do_retrato(base, sessao, referencia)));
  if (const auto ec = criar_pastas(retrato->caminho()); ec) {
    return std::unexpected(erro_de_io(ec));
  }
  CVL_TRY(copiar_arquivos(pasta, retrato->caminho()));
  // The main file alone (the one file an undo puts back) must hold every committed change, and pass the
  // check.
  CVL_TRY(sqlite::dobrar_wal(retrato->caminho() / std::string(device::nome_do_arquivo(referencia.path)),
                             sqlite::Verificacao::rapida));
  return retrato;
}

}  // namespace

AgenteDoEstado::AgenteDoEstado(const Estado& estado)
    : provedor_(estado.provedor),
      motor_(estado.motor),
      cache_de_snapshot_(estado.cache_de_snapshot),
      retratos_(estado.retratos),
      contexto_(estado.contexto),
      bancos_visiveis_(estado.bancos_visiveis) {}

Resultado<std::vector<mcp::GrupoDeBancos>> AgenteDoEstado::listar_bancos_visiveis() {
  std::vector<DatabaseRef> copia = *bancos_visiveis_->travar();
  return agrupar_por_aplicativo(std::move(copia));
}

Resultado<std::vector<sqlite::Table>> AgenteDoEstado::listar_tabelas_do_banco(const DatabaseRef& referencia) {
  const auto copia = CVL_TRY(copia_conferida(*provedor_, *cache_de_snapshot_, referencia, Uso::leitura));
  return motor_->abrir(copia.pasta);
}

Resultado<sqlite::Page> AgenteDoEstado::consultar_banco(const DatabaseRef& referencia,
                                                        const Instrucao& instrucao, std::uint64_t limite) {
  const auto copia = CVL_TRY(copia_conferida(*provedor_, *cache_de_snapshot_, referencia, Uso::leitura));
  return motor_->executar_leitura(
      copia.pasta, instrucao, sqlite::PedidoDePagina{.ordem = std::nullopt, .offset = 0, .limit = limite});
}

Resultado<std::uint64_t> AgenteDoEstado::escrever_no_banco(const DatabaseRef& referencia,
                                                           const Instrucao& instrucao) {
  // The folder's lock is held to the end: a second write waits here, so the copy never reads a working copy
  // that is being changed and always shows the state before every assistant write, and no other write of
  // this database tests or records its key meanwhile.
  const auto copia = CVL_TRY(copia_conferida(*provedor_, *cache_de_snapshot_, referencia, Uso::escrita));
  // The device is part of the identity, so a copy of one device's database never stands for another's.
  const std::string chave = device::identidade_do_banco(referencia);
  std::unique_ptr<RetratoProvisorio> retrato;
  if (!retratos_->registro.travar()->contains(chave)) {
    retrato = CVL_TRY(tirar_retrato(copia.pasta, retratos_->sessao, referencia));
  }
  const std::uint64_t linhas = CVL_TRY(concluir_escrita(*provedor_, *cache_de_snapshot_, referencia, copia,
                                                        motor_->executar_escrita(copia.pasta, instrucao)));
  // Kept, and the database marked as written, only now that the write reached the origin: an undo of a
  // refused write would take back what the app committed since, though the assistant changed nothing.
  if (retrato) {
    if (auto guardado = retrato->guardar(); !guardado) {
      Erro erro = std::move(guardado).error();
      std::string texto = "a escrita foi gravada, mas a copia de antes dela nao pode ser guardada: " +
                          std::string(erro.mensagem());
      return std::unexpected(std::move(erro).com_detalhe("message", std::move(texto)));
    }
    retratos_->registro.travar()->insert(chave);
  }
  return linhas;
}

mcp::Contexto AgenteDoEstado::ler_contexto() {
  return *contexto_->travar();
}

}  // namespace cvl::desktop
