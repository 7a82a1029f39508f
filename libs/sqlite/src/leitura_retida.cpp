#include "cvl/sqlite/leitura_retida.hpp"

#include "motor_interno.hpp"

namespace cvl::sqlite {

struct LeituraRetida::Interno {
  Conexao db;
};

Resultado<LeituraRetida> LeituraRetida::abrir(const std::filesystem::path& arquivo) {
  auto interno = std::make_unique<Interno>();
  interno->db = CVL_TRY(
      abrir_conexao(arquivo.native(), SQLITE_OPEN_READONLY, NomeDeArquivo::do_sistema, kTraducaoDoArquivo));
  for (const char* sql : {"BEGIN", "SELECT COUNT(*) FROM sqlite_master"}) {
    Preparada stmt = CVL_TRY(preparar(interno->db.get(), sql, nullptr, kTraducaoDoArquivo));
    while (CVL_TRY(passo(interno->db.get(), stmt.get(), kTraducaoDoArquivo)) == SQLITE_ROW) {
    }
  }
  return LeituraRetida(std::move(interno));
}

Resultado<void> LeituraRetida::copiar_para(const std::filesystem::path& destino) const {
  return copiar_banco(interno_->db.get(), destino);
}

LeituraRetida::LeituraRetida(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}
LeituraRetida::LeituraRetida(LeituraRetida&&) noexcept = default;
LeituraRetida& LeituraRetida::operator=(LeituraRetida&&) noexcept = default;
LeituraRetida::~LeituraRetida() = default;

}  // namespace cvl::sqlite
