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

namespace {
Erro ainda_nao() {
  return novo_erro(CodigoDeErro::sql).com_detalhe("message", "motor ainda nao disponivel");
}
}  // namespace

Resultado<std::vector<Table>> MotorSqlite::abrir(const std::filesystem::path&) const {
  return std::unexpected(ainda_nao());
}
Resultado<Page> MotorSqlite::ler_pagina(const std::filesystem::path&, std::string_view,
                                        const PedidoDePagina&) const {
  return std::unexpected(ainda_nao());
}
Resultado<Page> MotorSqlite::executar_leitura(const std::filesystem::path&, const Instrucao&,
                                              const PedidoDePagina&) const {
  return std::unexpected(ainda_nao());
}
Resultado<std::uint64_t> MotorSqlite::executar_escrita(const std::filesystem::path&, const Instrucao&) const {
  return std::unexpected(ainda_nao());
}
Resultado<void> MotorSqlite::gravar_celula(const std::filesystem::path&, std::string_view, std::int64_t,
                                           std::string_view, const Cell&) const {
  return std::unexpected(ainda_nao());
}

std::shared_ptr<Motor> novo_motor_sqlite() {
  return std::make_shared<MotorSqlite>();
}

}  // namespace cvl::sqlite
