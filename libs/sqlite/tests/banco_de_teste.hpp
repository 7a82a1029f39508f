// Helpers of the engine's tests: a fresh temporary folder per test and SQL run straight through SQLite.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "cvl/sqlite/motor.hpp"
#include "cvl/teste/pasta_temporaria.hpp"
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
  // A test may call TearDown and SetUp again for a fresh folder.
  void SetUp() override { pasta_.emplace("cvl-sqlite"); }
  void TearDown() override { pasta_.reset(); }

  const fs::path& pasta() const { return pasta_->caminho(); }
  fs::path banco() const { return pasta() / "app.db"; }
  // A database file "app.db" in the working folder built by `sql`.
  void criar(const std::string& sql) { executar(banco(), sql); }

  MotorSqlite motor_;

 private:
  std::optional<::cvl::teste::PastaTemporaria> pasta_;
};

inline std::string mensagem(const Erro& erro) {
  return std::string(erro.mensagem());
}

}  // namespace cvl::sqlite::teste
