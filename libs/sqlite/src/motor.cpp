#include "cvl/sqlite/motor.hpp"

namespace cvl::sqlite {

std::shared_ptr<Motor> novo_motor_sqlite() {
  return std::make_shared<MotorSqlite>();
}

}  // namespace cvl::sqlite
