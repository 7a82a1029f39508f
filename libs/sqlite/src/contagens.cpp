#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace {

// Past this many files, or counts of one file, the memory starts over.
constexpr std::size_t kArquivosGuardados = 64;
constexpr std::size_t kContagensPorArquivo = 1024;

}  // namespace

std::optional<std::uint64_t> MemoriaDeContagens::achar(const std::string& arquivo,
                                                       const VersaoDoArquivo& versao,
                                                       const std::string& chave) {
  std::lock_guard trava(mutex_);
  const auto it = arquivos_.find(arquivo);
  if (it == arquivos_.end() || it->second.versao != versao) return std::nullopt;
  const auto total = it->second.totais.find(chave);
  if (total == it->second.totais.end()) return std::nullopt;
  return total->second;
}

void MemoriaDeContagens::guardar(const std::string& arquivo, const VersaoDoArquivo& versao, std::string chave,
                                 std::uint64_t total) {
  std::lock_guard trava(mutex_);
  auto it = arquivos_.find(arquivo);
  if (it == arquivos_.end()) {
    if (arquivos_.size() >= kArquivosGuardados) arquivos_.clear();
    it = arquivos_.emplace(arquivo, DoArquivo{.versao = versao, .totais = {}}).first;
  } else if (it->second.versao != versao) {
    it->second = DoArquivo{.versao = versao, .totais = {}};
  }
  if (it->second.totais.size() >= kContagensPorArquivo) it->second.totais.clear();
  it->second.totais.insert_or_assign(std::move(chave), total);
}

Resultado<std::uint64_t> LeituraVersionada::total(
    const std::string& chave, const std::function<Resultado<std::uint64_t>()>& contar) const {
  if (const auto reusado = guardado(chave)) return *reusado;
  return contar_e_guardar(chave, contar);
}

Resultado<std::uint64_t> LeituraVersionada::contar_e_guardar(
    const std::string& chave, const std::function<Resultado<std::uint64_t>()>& contar) const {
  if (!antes) return contar();
  const std::uint64_t total = CVL_TRY(contar());
  // Kept only when the version read again now still equals the one read before the transaction began: no
  // commit came between, and the snapshot holds exactly that version's rows.
  if (versao_do_arquivo(arquivo) == antes) memoria->guardar(arquivo, *antes, chave, total);
  return total;
}

std::optional<std::uint64_t> LeituraVersionada::guardado(const std::string& chave) const {
  if (!antes) return std::nullopt;
  // The version is read again only now that the snapshot is held, as above.
  const auto total = memoria->achar(arquivo, *antes, chave);
  if (!total || versao_do_arquivo(arquivo) != antes) return std::nullopt;
  return total;
}

Resultado<LeituraVersionada> ler_com_versao(sqlite3* db, const std::filesystem::path& principal,
                                            MemoriaDeContagens& memoria) {
  LeituraVersionada leitura{
      .memoria = &memoria, .arquivo = principal.native(), .antes = versao_do_arquivo(principal)};
  for (const char* sql : {"BEGIN", "SELECT COUNT(*) FROM sqlite_master"}) {
    Preparada stmt = CVL_TRY(preparar(db, sql));
    while (CVL_TRY(passo(db, stmt.get())) == SQLITE_ROW) {
    }
  }
  return leitura;
}

std::shared_ptr<MemoriaDeContagens> nova_memoria_de_contagens() {
  return std::make_shared<MemoriaDeContagens>();
}

}  // namespace cvl::sqlite
