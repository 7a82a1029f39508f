#include <sqlite3.h>

#include <string>

#include "cvl/sqlite/motor.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

Resultado<void> verificar_integridade(const std::filesystem::path& principal) {
  Conexao db = CVL_TRY(abrir_leitura(principal));
  Preparada stmt = CVL_TRY(preparar(db.get(), "PRAGMA quick_check(1)"));
  std::string achado = "quick_check gave no row";
  if (CVL_TRY(passo(db.get(), stmt.get())) == SQLITE_ROW) {
    const auto* texto = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    achado = texto == nullptr ? "" : texto;
    if (achado == "ok") return {};
  }
  return std::unexpected(novo_erro(CodigoDeErro::corrupt)
                             .com_detalhe("message",
                                          "a copia de trabalho nao passou na verificacao de "
                                          "integridade e nao foi gravada na origem: " +
                                              achado));
}

}  // namespace cvl::sqlite
