#include "cvl/sqlite/leitura_retida.hpp"

#include "motor_interno.hpp"

namespace cvl::sqlite {

struct LeituraRetida::Interno {
  std::filesystem::path arquivo;
  // Declared before the connection, so that it closes first.
  InstantaneoRetido retido;
  Conexao db;
};

Resultado<LeituraRetida> LeituraRetida::abrir(const std::filesystem::path& arquivo) {
  auto interno = std::make_unique<Interno>();
  interno->arquivo = arquivo;
  interno->db = CVL_TRY(
      abrir_conexao(arquivo.native(), SQLITE_OPEN_READONLY, NomeDeArquivo::do_sistema, kTraducaoDoArquivo));
  CVL_TRY(reter_instantaneo(interno->db.get(), arquivo, interno->retido));
  return LeituraRetida(std::move(interno));
}

Resultado<void> LeituraRetida::copiar_para(const std::filesystem::path& destino) const {
  return copiar_instantaneo(interno_->db.get(), interno_->arquivo, interno_->retido, destino);
}

LeituraRetida::LeituraRetida(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}
LeituraRetida::LeituraRetida(LeituraRetida&&) noexcept = default;
LeituraRetida& LeituraRetida::operator=(LeituraRetida&&) noexcept = default;
LeituraRetida::~LeituraRetida() = default;

}  // namespace cvl::sqlite
