#include "cvl/sqlite/motor.hpp"

namespace cvl::sqlite {

namespace {

struct FormasDoTipo {
  std::string_view texto;
  std::string_view json;
};

// Indexed by the value of `ColumnType`.
constexpr FormasDoTipo kFormas[] = {
    {"Integer", "INTEGER"}, {"Text", "TEXT"},         {"Real", "REAL"},       {"Blob", "BLOB"},
    {"Numeric", "NUMERIC"}, {"Datetime", "DATETIME"}, {"Unknown", "UNKNOWN"},
};

const FormasDoTipo& formas(ColumnType tipo) {
  return kFormas[static_cast<std::size_t>(tipo)];
}

}  // namespace

std::string_view texto_do_tipo(ColumnType tipo) {
  return formas(tipo).texto;
}
std::string_view json_do_tipo(ColumnType tipo) {
  return formas(tipo).json;
}

const Table* achar_tabela(const std::vector<Table>& tabelas, std::string_view nome) {
  for (const Table& tabela : tabelas) {
    if (tabela.name == nome) return &tabela;
  }
  return nullptr;
}

std::shared_ptr<Motor> novo_motor_sqlite() {
  return std::make_shared<MotorSqlite>();
}

}  // namespace cvl::sqlite
