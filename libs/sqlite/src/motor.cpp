#include "cvl/sqlite/motor.hpp"

namespace cvl::sqlite {

std::string_view texto_do_tipo(ColumnType tipo) {
  switch (tipo) {
    case ColumnType::Integer:
      return "Integer";
    case ColumnType::Text:
      return "Text";
    case ColumnType::Real:
      return "Real";
    case ColumnType::Blob:
      return "Blob";
    case ColumnType::Numeric:
      return "Numeric";
    case ColumnType::Datetime:
      return "Datetime";
    case ColumnType::Unknown:
      break;
  }
  return "Unknown";
}

std::string_view json_do_tipo(ColumnType tipo) {
  switch (tipo) {
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Text:
      return "TEXT";
    case ColumnType::Real:
      return "REAL";
    case ColumnType::Blob:
      return "BLOB";
    case ColumnType::Numeric:
      return "NUMERIC";
    case ColumnType::Datetime:
      return "DATETIME";
    case ColumnType::Unknown:
      break;
  }
  return "UNKNOWN";
}

std::shared_ptr<Motor> novo_motor_sqlite() {
  return std::make_shared<MotorSqlite>();
}

}  // namespace cvl::sqlite
