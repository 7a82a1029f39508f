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

// Removes a folder that was being filled unless the work was finished.
class PastaProvisoria {
 public:
  explicit PastaProvisoria(fs::path pasta) : pasta_(std::move(pasta)) {}
  PastaProvisoria(const PastaProvisoria&) = delete;
  PastaProvisoria& operator=(const PastaProvisoria&) = delete;
  ~PastaProvisoria() {
    std::error_code ec;
    if (!entregue_) fs::remove_all(pasta_, ec);
  }
  const fs::path& caminho() const { return pasta_; }
  void entregar() { entregue_ = true; }

 private:
  fs::path pasta_;
  bool entregue_ = false;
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
  // that is being changed and always shows the state before every assistant write.
  const auto copia = CVL_TRY(copia_conferida(*provedor_, *cache_de_snapshot_, referencia, Uso::escrita));
  // The device is part of the identity, so a copy of one device's database never stands for another's.
  const std::string chave = device::identidade_do_banco(referencia);
  const bool primeira = retratos_->registro.travar()->insert(chave).second;
  if (primeira) {
    if (auto guardado = guardar_retrato(copia.pasta, referencia); !guardado) {
      // Forgotten again, so the next write tries the copy once more instead of writing with no undo.
      retratos_->registro.travar()->erase(chave);
      return std::unexpected(std::move(guardado).error());
    }
  }
  return concluir_escrita(*provedor_, *cache_de_snapshot_, referencia, copia,
                          motor_->executar_escrita(copia.pasta, instrucao));
}

mcp::Contexto AgenteDoEstado::ler_contexto() {
  return *contexto_->travar();
}

Resultado<void> AgenteDoEstado::guardar_retrato(const std::string& pasta, const DatabaseRef& referencia) {
  const fs::path base = CVL_TRY(device::pasta_base());
  const fs::path destino = CVL_TRY(device::pasta_do_retrato(base, retratos_->sessao, referencia));
  // Filled beside its place and renamed into it only once whole and folded: a copy found in place can
  // always be restored.
  PastaProvisoria provisoria(destino.parent_path() / (".parcial-" + uuid_v4()));
  if (const auto ec = criar_pastas(provisoria.caminho()); ec) {
    return std::unexpected(erro_de_io(ec));
  }
  CVL_TRY(copiar_arquivos(pasta, provisoria.caminho()));
  // The main file alone (the one file an undo puts back) must hold every committed change, and pass the
  // check.
  CVL_TRY(sqlite::dobrar_wal(provisoria.caminho() / std::string(device::nome_do_arquivo(referencia.path)),
                             sqlite::Verificacao::rapida));
  std::error_code ec;
  fs::rename(provisoria.caminho(), destino, ec);
  if (ec) return std::unexpected(erro_de_io(ec));
  provisoria.entregar();
  return {};
}

}  // namespace cvl::desktop
