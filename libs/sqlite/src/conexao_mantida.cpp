#include "cvl/sqlite/conexao_mantida.hpp"

#include "motor_interno.hpp"

namespace cvl::sqlite {

struct ConexaoMantida::Interno {
  Conexao db;
};

Resultado<ConexaoMantida> ConexaoMantida::abrir(const std::filesystem::path& principal) {
  auto interno = std::make_unique<Interno>();
  interno->db = CVL_TRY(abrir_leitura(principal));
  // The read opens the log and maps its index; the statement's end ends the read transaction.
  Preparada stmt = CVL_TRY(preparar(interno->db.get(), "SELECT COUNT(*) FROM sqlite_master"));
  while (CVL_TRY(passo(interno->db.get(), stmt.get())) == SQLITE_ROW) {
  }
  return ConexaoMantida(std::move(interno));
}

ConexaoMantida::ConexaoMantida(std::unique_ptr<Interno> interno) : interno_(std::move(interno)) {}
ConexaoMantida::ConexaoMantida(ConexaoMantida&&) noexcept = default;
ConexaoMantida& ConexaoMantida::operator=(ConexaoMantida&&) noexcept = default;
ConexaoMantida::~ConexaoMantida() = default;

}  // namespace cvl::sqlite
