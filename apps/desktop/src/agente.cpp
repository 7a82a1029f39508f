#include "agente.hpp"

#include <sqlite3.h>

#include <system_error>

#include "copias.hpp"
#include "cvl/core/aleatorio.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

Erro erro_com_mensagem(CodigoDeErro codigo, std::string mensagem,
                       std::source_location onde = std::source_location::current()) {
  return novo_erro(codigo, onde).com_detalhe("message", std::move(mensagem));
}

Erro erro_do_sistema(CodigoDeErro codigo, const std::error_code& ec,
                     std::source_location onde = std::source_location::current()) {
  return erro_com_mensagem(codigo, texto_de_erro_do_sistema(ec.value()), onde);
}

Erro erro_sqlite(int codigo, sqlite3* db, std::source_location onde = std::source_location::current()) {
  const int primario = codigo & 0xFF;
  CodigoDeErro c = CodigoDeErro::permission_denied;
  if (primario == SQLITE_BUSY || primario == SQLITE_LOCKED) c = CodigoDeErro::database_locked;
  if (primario == SQLITE_CORRUPT || primario == SQLITE_NOTADB) c = CodigoDeErro::corrupt;
  return erro_com_mensagem(c, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(codigo), onde);
}

// The first column of the first row of `sql`, as text.
Resultado<std::string> primeiro_valor(sqlite3* db, const char* sql) {
  sqlite3_stmt* bruto = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &bruto, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(bruto, sqlite3_finalize);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW) return std::unexpected(erro_sqlite(rc, db));
  const auto* texto = sqlite3_column_text(stmt.get(), 0);
  return std::string(texto != nullptr ? reinterpret_cast<const char*>(texto) : "");
}

// Folds the copy's "-wal" into its main file and checks the result, so that the main file alone (the one
// file an undo puts back) holds every committed change. Nobody else has the copy open: it waits for nothing.
Resultado<void> dobrar_wal(const fs::path& principal) {
  sqlite3* bruto = nullptr;
  const int rc = sqlite3_open_v2(principal.c_str(), &bruto, SQLITE_OPEN_READWRITE, nullptr);
  Conexao db(bruto);
  if (rc != SQLITE_OK) return std::unexpected(erro_sqlite(rc, db.get()));
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), 0);
  // Checked by hand rather than with CVL_TRY: g++ 12 sees the moved-from text as maybe uninitialised.
  const auto ocupado = primeiro_valor(db.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
  if (!ocupado) return std::unexpected(ocupado.error());
  if (*ocupado != "0") return std::unexpected(erro_sqlite(SQLITE_BUSY, nullptr));
  const auto verificacao = primeiro_valor(db.get(), "PRAGMA quick_check");
  if (!verificacao) return std::unexpected(verificacao.error());
  if (*verificacao != "ok") return std::unexpected(erro_com_mensagem(CodigoDeErro::corrupt, *verificacao));
  db.reset();
  std::error_code ec;
  const auto resto = fs::file_size(principal.string() + "-wal", ec);
  if (!ec && resto != 0) {
    return std::unexpected(
        erro_com_mensagem(CodigoDeErro::database_locked, "o log da copia nao pode ser esvaziado"));
  }
  return {};
}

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
    if (ec_copia) return std::unexpected(erro_do_sistema(CodigoDeErro::permission_denied, ec_copia));
  }
  if (ec) return std::unexpected(erro_do_sistema(CodigoDeErro::database_not_found, ec));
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
  const auto copia = CVL_TRY(copia_de_trabalho(*provedor_, *cache_de_snapshot_, referencia, Uso::leitura));
  return motor_->abrir(copia.pasta);
}

Resultado<sqlite::Page> AgenteDoEstado::consultar_banco(const DatabaseRef& referencia,
                                                        const Instrucao& instrucao, std::uint64_t limite) {
  const auto copia = CVL_TRY(copia_de_trabalho(*provedor_, *cache_de_snapshot_, referencia, Uso::leitura));
  return motor_->executar_leitura(
      copia.pasta, instrucao, sqlite::PedidoDePagina{.ordem = std::nullopt, .offset = 0, .limit = limite});
}

Resultado<std::uint64_t> AgenteDoEstado::escrever_no_banco(const DatabaseRef& referencia,
                                                           const Instrucao& instrucao) {
  // The folder's lock is held to the end: a second write waits here, so the copy never reads a working copy
  // that is being changed and always shows the state before every assistant write.
  const auto copia = CVL_TRY(copia_de_trabalho(*provedor_, *cache_de_snapshot_, referencia, Uso::escrita));
  const std::string chave = chave_do_retrato(referencia);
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
    return std::unexpected(erro_do_sistema(CodigoDeErro::permission_denied, ec));
  }
  CVL_TRY(copiar_arquivos(pasta, provisoria.caminho()));
  CVL_TRY(dobrar_wal(provisoria.caminho() / std::string(device::nome_do_arquivo(referencia.path))));
  std::error_code ec;
  fs::rename(provisoria.caminho(), destino, ec);
  if (ec) return std::unexpected(erro_do_sistema(CodigoDeErro::permission_denied, ec));
  provisoria.entregar();
  return {};
}

std::string chave_do_retrato(const DatabaseRef& referencia) {
  return referencia.deviceId + "/" + referencia.packageId + "/" + referencia.path;
}

}  // namespace cvl::desktop
