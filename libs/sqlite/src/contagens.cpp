// The row counts kept per version of a file, in memory and on disk, and the reads that use them.
#include <charconv>

#include "cvl/core/registro_em_disco.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace {

// Past this many files, or counts of one file, the memory starts over.
constexpr std::size_t kArquivosGuardados = 64;
constexpr std::size_t kContagensPorArquivo = 1024;

// The first line of a record of counts.
constexpr std::string_view kCabecalho = "cvl-contagens 1\n";
// Only the tables' counts go to disk: a statement's text may be long, and the first page needs the tables'.
constexpr std::string_view kDeTabela = "tabela:";

}  // namespace

std::string texto_das_contagens(const MemoriaDeContagens::DoArquivo& contagens) {
  std::string texto(kCabecalho);
  texto += texto_da_versao(contagens.versao) + "\n";
  for (const auto& [chave, total] : contagens.totais) {
    if (!chave.starts_with(kDeTabela)) continue;
    // A table's name may hold any byte: it goes by its length.
    texto += std::to_string(total) + " " + std::to_string(chave.size()) + " " + chave + "\n";
  }
  return texto;
}

std::optional<MemoriaDeContagens::DoArquivo> contagens_do_texto(std::string_view texto) {
  if (!texto.starts_with(kCabecalho)) return std::nullopt;
  texto.remove_prefix(kCabecalho.size());
  const std::size_t fim_da_versao = texto.find('\n');
  if (fim_da_versao == std::string_view::npos) return std::nullopt;
  auto versao = versao_do_texto(texto.substr(0, fim_da_versao));
  if (!versao) return std::nullopt;
  texto.remove_prefix(fim_da_versao + 1);
  MemoriaDeContagens::DoArquivo lidas{.versao = *versao, .totais = {}};
  const auto numero = [&](std::uint64_t& n) {
    const std::size_t espaco = texto.find(' ');
    if (espaco == std::string_view::npos || espaco == 0) return false;
    const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + espaco, n);
    texto.remove_prefix(espaco + 1);
    return erro == std::errc() && fim == texto.data() - 1;
  };
  while (!texto.empty()) {
    std::uint64_t total = 0;
    std::uint64_t tamanho = 0;
    if (!numero(total) || !numero(tamanho) || tamanho >= texto.size() || texto[tamanho] != '\n') {
      return std::nullopt;
    }
    std::string chave(texto.substr(0, tamanho));
    if (!chave.starts_with(kDeTabela)) return std::nullopt;
    lidas.totais.insert_or_assign(std::move(chave), total);
    texto.remove_prefix(tamanho + 1);
  }
  return lidas;
}

std::optional<std::filesystem::path> MemoriaDeContagens::registro_de(const std::string& arquivo) const {
  if (!onde_) return std::nullopt;
  return onde_(arquivo);
}

std::optional<std::uint64_t> MemoriaDeContagens::achar(const std::string& arquivo,
                                                       const VersaoDoArquivo& versao,
                                                       const std::string& chave) {
  std::lock_guard trava(mutex_);
  auto it = arquivos_.find(arquivo);
  if (it == arquivos_.end() || it->second.versao != versao) {
    // A later process of the program finds the counts an earlier one took of this same version.
    const auto registro = registro_de(arquivo);
    const auto texto = registro ? ler_registro(*registro) : std::nullopt;
    auto lidas = texto ? contagens_do_texto(*texto) : std::nullopt;
    if (!lidas || lidas->versao != versao) return std::nullopt;
    if (it == arquivos_.end() && arquivos_.size() >= kArquivosGuardados) arquivos_.clear();
    it = arquivos_.insert_or_assign(arquivo, std::move(*lidas)).first;
  }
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
  const bool de_tabela = chave.starts_with(kDeTabela);
  it->second.totais.insert_or_assign(std::move(chave), total);
  // Without its record the count still serves this process.
  if (const auto registro = registro_de(arquivo); registro && de_tabela) {
    (void)gravar_registro(*registro, texto_das_contagens(it->second));
  }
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

std::shared_ptr<MemoriaDeContagens> nova_memoria_de_contagens(ArquivoDeContagens onde) {
  return std::make_shared<MemoriaDeContagens>(std::move(onde));
}

}  // namespace cvl::sqlite
