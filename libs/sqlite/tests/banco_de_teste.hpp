// Helpers of the engine's tests: a fresh temporary folder per test and SQL run straight through SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "cvl/sqlite/motor.hpp"
#include "cvl/teste/sqlite_direto.hpp"

namespace cvl::sqlite::teste {

using cvl::teste::executar_sql;

namespace fs = std::filesystem;

// Runs `sql` on `arquivo` through its own connection, outside the engine; fails the test on error.
inline void executar(const fs::path& arquivo, const std::string& sql) {
  executar_sql(arquivo, sql);
}

inline void gravar_arquivo(const fs::path& arquivo, std::string_view bytes) {
  std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
  saida.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ler_arquivo(const fs::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

// Each test gets its own empty working folder, removed at the end.
class BancoDeTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string modelo = (fs::temp_directory_path() / "cvl-sqlite-XXXXXX").string();
    ASSERT_NE(mkdtemp(modelo.data()), nullptr);
    pasta_ = modelo;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }

  const fs::path& pasta() const { return pasta_; }
  fs::path banco() const { return pasta_ / "app.db"; }
  // A database file "app.db" in the working folder built by `sql`.
  void criar(const std::string& sql) { executar(banco(), sql); }

  MotorSqlite motor_;

 private:
  fs::path pasta_;
};

inline std::string mensagem(const Erro& erro) {
  return std::string(erro.mensagem());
}

}  // namespace cvl::sqlite::teste
