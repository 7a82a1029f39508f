// The read transaction held on a database file while its files are copied.
#include "leitura_retida.hpp"

#include <optional>
#include <thread>
#include <vector>

#include "cvl/core/registro_em_disco.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

struct LeituraRetida::Interno {
  std::filesystem::path arquivo;
  // Declared before the connection, so that it closes first.
  InstantaneoRetido retido;
  Conexao db;
  // The snapshot's tables with their rows, counted while the copy was made.
  std::optional<Resultado<std::vector<Table>>> tabelas;
};

Resultado<LeituraRetida> LeituraRetida::abrir(const std::filesystem::path& arquivo) {
  auto interno = std::make_unique<Interno>();
  interno->arquivo = arquivo;
  interno->db = CVL_TRY(
      abrir_conexao(arquivo.native(), SQLITE_OPEN_READONLY, NomeDeArquivo::do_sistema, kTraducaoDoArquivo));
  CVL_TRY(reter_instantaneo(interno->db.get(), arquivo, interno->retido));
  return LeituraRetida(std::move(interno));
}

Resultado<void> LeituraRetida::copiar_para(const std::filesystem::path& destino) {
  Interno& i = *interno_;
  // The held snapshot is what the copy will hold: its rows are counted through the connection while the
  // copy's bytes go, which never touch it.
  i.tabelas.reset();
  std::thread contagem([&i] { i.tabelas = ler_tabelas(i.db.get()); });
  bool esperada = false;
  const auto esperar = [&] {
    if (!std::exchange(esperada, true)) contagem.join();
  };
  auto copia = copiar_instantaneo(i.db.get(), i.arquivo, i.retido, destino, esperar);
  esperar();
  return copia;
}

std::optional<std::vector<Table>> LeituraRetida::tabelas() const {
  if (!interno_->tabelas || !*interno_->tabelas) return std::nullopt;
  return **interno_->tabelas;
}

void registrar_contagens(const std::filesystem::path& registro, const VersaoDoArquivo& versao,
                         const std::vector<Table>& tabelas) {
  MemoriaDeContagens::DoArquivo contagens{.versao = versao, .totais = {}};
  for (const Table& tabela : tabelas)
    contagens.totais.insert_or_assign("tabela:" + tabela.name, tabela.rowCount);
  // Without its record the engine counts again.
  (void)gravar_registro(registro, texto_das_contagens(contagens));
}

LeituraRetida::LeituraRetida(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}
LeituraRetida::LeituraRetida(LeituraRetida&&) noexcept = default;
LeituraRetida& LeituraRetida::operator=(LeituraRetida&&) noexcept = default;
LeituraRetida::~LeituraRetida() = default;

}  // namespace cvl::sqlite
