// The integrity check of a database file.
#include <sqlite3.h>

#include <string>

#include "cvl/sqlite/motor.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

Resultado<std::string> achado_da_verificacao(sqlite3* db, const Traducao& traducao) {
  // The argument 1 limits quick_check to its first finding, so the single row holds either "ok" or
  // the first problem found.
  Preparada stmt = CVL_TRY(preparar(db, "PRAGMA quick_check(1)", nullptr, traducao));
  // A missing row returns a text rather than an error, and since it is not "ok" the caller reports
  // the file as corrupt.
  if (CVL_TRY(passo(db, stmt.get(), traducao)) != SQLITE_ROW) return std::string("quick_check gave no row");
  const auto* texto = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
  return std::string(texto == nullptr ? "" : texto);
}

Resultado<void> verificar_integridade(const std::filesystem::path& principal) {
  Conexao db = CVL_TRY(abrir_leitura(principal));
  const std::string achado = CVL_TRY(achado_da_verificacao(db.get()));
  // Only the exact text "ok" passes; any other finding, an empty one included, becomes a `corrupt`
  // error whose message ends with that finding.
  if (achado == "ok") return {};
  return std::unexpected(novo_erro(CodigoDeErro::corrupt)
                             .com_detalhe("message",
                                          "a copia de trabalho nao passou na verificacao de "
                                          "integridade e nao foi gravada na origem: " +
                                              achado));
}

}  // namespace cvl::sqlite
