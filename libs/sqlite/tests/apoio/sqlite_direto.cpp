// SQL run straight through SQLite for tests, outside the engine.
#include "cvl/teste/sqlite_direto.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace cvl::teste {

ConexaoDireta::ConexaoDireta(const std::filesystem::path& arquivo) {
  EXPECT_EQ(sqlite3_open(arquivo.c_str(), &db_), SQLITE_OK) << arquivo;
}

ConexaoDireta::~ConexaoDireta() {
  sqlite3_close(db_);
}

void ConexaoDireta::executar(const std::string& sql) {
  char* erro = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &erro);
  // The message is copied before sqlite3_free releases it, so the failure report can still print
  // it afterwards.
  const std::string texto = erro == nullptr ? "" : erro;
  sqlite3_free(erro);
  EXPECT_EQ(rc, SQLITE_OK) << texto << " in " << sql;
}

void executar_sql(const std::filesystem::path& arquivo, const std::string& sql) {
  // The temporary connection is destroyed at the end of this statement, so each call opens and
  // closes a connection of its own.
  ConexaoDireta(arquivo).executar(sql);
}

std::vector<std::string> linhas_sql(const std::filesystem::path& arquivo, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> linhas;
  EXPECT_EQ(sqlite3_open(arquivo.c_str(), &db), SQLITE_OK) << arquivo;
  const int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* destino, int, char** valores, char**) {
        // Only column 0 is kept; SQLite hands a NULL as a null pointer, stored here as "NULL", so
        // a NULL and the text 'NULL' read the same.
        static_cast<std::vector<std::string>*>(destino)->push_back(valores[0] != nullptr ? valores[0]
                                                                                         : "NULL");
        return 0;
      },
      &linhas, nullptr);
  // The error message is read before sqlite3_close, while the handle still holds it.
  EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db) << " in " << sql;
  sqlite3_close(db);
  return linhas;
}

}  // namespace cvl::teste
