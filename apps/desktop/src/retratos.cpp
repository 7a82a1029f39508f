// The before-agent copy's folder guard, its taking and keeping around a write, and the undo's push.
#include "retratos.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "cvl/sqlite/arquivo_local.hpp"
#include "cvl/sqlite/motor.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

// A folder of ours that goes when the guard ends, whatever the work in it gave, unless it took another's
// place (`por_no_lugar`). Created by the caller.
class PastaProvisoria {
 public:
  explicit PastaProvisoria(fs::path pasta) : pasta_(std::move(pasta)) {}
  PastaProvisoria(const PastaProvisoria&) = delete;
  PastaProvisoria& operator=(const PastaProvisoria&) = delete;
  ~PastaProvisoria() {
    std::error_code ec;
    if (!no_lugar_) fs::remove_all(pasta_, ec);
  }
  const fs::path& caminho() const { return pasta_; }
  // Renamed into place whole, so a folder found at `destino` is always the whole of what was made.
  Resultado<void> por_no_lugar(const fs::path& destino) {
    std::error_code ec;
    fs::rename(pasta_, destino, ec);
    if (ec) return std::unexpected(erro_de_io(ec));
    no_lugar_ = true;
    return {};
  }

 private:
  fs::path pasta_;
  bool no_lugar_ = false;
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

// Copies the working folder `pasta` of `referencia` beside its before-agent folder `destino`, folded: it
// takes that folder's place once the write it comes before reached the origin.
Resultado<std::unique_ptr<PastaProvisoria>> tirar_retrato(const std::string& pasta, const fs::path& destino,
                                                          const DatabaseRef& referencia) {
  auto retrato = std::make_unique<PastaProvisoria>(device::retrato_em_preparo(destino));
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

Erro sem_retrato(std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::database_not_found, "nao ha retrato guardado para este banco nesta sessao",
                   onde);
}

// A copy is put in place only once whole, so a real folder holding the database's main file is one; a
// link, a file or a folder without it is not ours to push.
bool retrato_completo(const fs::path& pasta, const DatabaseRef& ref) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(pasta, ec))) return false;
  return fs::is_regular_file(fs::symlink_status(pasta / std::string(device::nome_do_arquivo(ref.path)), ec));
}

}  // namespace

Resultado<std::uint64_t> escrever_com_retrato(RegistroDeRetratos& registro, const std::string& pasta,
                                              const DatabaseRef& ref,
                                              const std::function<Resultado<std::uint64_t>()>& escrever) {
  // The device is part of the identity, so a copy of one device's database never stands for another's.
  const std::string chave = device::identidade_do_banco(ref);
  std::unique_ptr<PastaProvisoria> retrato;
  fs::path destino;
  if (!registro.registro.travar()->contains(chave)) {
    const fs::path base = CVL_TRY(device::pasta_base());
    destino = CVL_TRY(device::pasta_do_retrato(base, registro.sessao, ref));
    retrato = CVL_TRY(tirar_retrato(pasta, destino, ref));
  }
  const std::uint64_t linhas = CVL_TRY(escrever());
  // Kept, and the database marked as written, only now that the write reached the origin: an undo of a
  // refused write would take back what the app committed since, though the assistant changed nothing.
  if (retrato) {
    if (auto guardado = retrato->por_no_lugar(destino); !guardado) {
      Erro erro = std::move(guardado).error();
      std::string texto = "a escrita foi gravada, mas a copia de antes dela nao pode ser guardada: " +
                          std::string(erro.mensagem());
      return std::unexpected(std::move(erro).com_detalhe("message", std::move(texto)));
    }
    registro.registro.travar()->insert(chave);
  }
  return linhas;
}

Resultado<void> restaurar_retrato(device::Provedor& provedor, CacheDeSnapshot& cache,
                                  const RegistroDeRetratos& registro, const DatabaseRef& ref) {
  if (ref.eh_local()) {
    return std::unexpected(novo_erro(CodigoDeErro::invalid_argument)
                               .com_detalhe("campo", "deviceId")
                               .com_detalhe("message", "desfazer vale apenas para bancos de aparelho"));
  }
  CVL_TRY(device::validar_referencia(ref));
  const fs::path base = CVL_TRY(device::pasta_base());
  const fs::path retrato = CVL_TRY(device::pasta_do_retrato(base, registro.sessao, ref));
  // The working folder's lock: a copy being taken for this database is whole before we look.
  const auto trava = CVL_TRY(travar_pasta_de(cache, ref));
  if (!retrato_completo(retrato, ref)) return std::unexpected(sem_retrato());
  // Whatever the push did, the working copy no longer stands for the device; the next use pulls again.
  esquecer_copia(cache, ref);
  // The kept copy stays exactly as it was: what is checked and pushed is a copy of its main file, checked
  // first, so a kept copy that is no longer a database never reaches the device. That copy goes when the
  // undo ends, whatever it gave.
  const PastaProvisoria envio(device::envio_do_retrato(retrato));
  if (const auto ec = criar_pastas(envio.caminho()); ec) return std::unexpected(erro_de_io(ec));
  const std::string arquivo(device::nome_do_arquivo(ref.path));
  std::error_code ec;
  fs::copy_file(retrato / arquivo, envio.caminho() / arquivo, ec);
  if (ec) return std::unexpected(erro_de_io(ec));
  CVL_TRY(sqlite::verificar_integridade(envio.caminho() / arquivo));
  // Whatever the device holds now goes: the undo puts back the state before the assistant's first write.
  return provedor.devolver(ref, envio.caminho().string(), std::nullopt);
}

}  // namespace cvl::desktop
