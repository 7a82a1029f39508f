// SQL run straight through SQLite, outside the engine, as another program would: for tests that build
// fixtures or play the other program, in any part of the tree, without including SQLite themselves.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;

namespace cvl::teste {

// Runs `sql` on `arquivo` through a connection of its own; fails the test on error.
void executar_sql(const std::filesystem::path& arquivo, const std::string& sql);

// The first column of every row of `sql` on `arquivo`, as text ("NULL" for NULL).
std::vector<std::string> linhas_sql(const std::filesystem::path& arquivo, const std::string& sql);

// A connection the test keeps open, as another program holds a file while the code under test works.
class ConexaoDireta {
 public:
  explicit ConexaoDireta(const std::filesystem::path& arquivo);
  ~ConexaoDireta();
  ConexaoDireta(const ConexaoDireta&) = delete;
  ConexaoDireta& operator=(const ConexaoDireta&) = delete;

  // Fails the test on error.
  void executar(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace cvl::teste
