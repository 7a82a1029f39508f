// The making of the SQLite engine.
#include "cvl/sqlite/motor.hpp"

namespace cvl::sqlite {

std::shared_ptr<Motor> novo_motor_sqlite(ArquivoDeContagens onde) {
  return std::make_shared<MotorSqlite>(std::move(onde));
}

}  // namespace cvl::sqlite
