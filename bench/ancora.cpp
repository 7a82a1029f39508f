// cvl-ancora: the floor that the comparison program (bench/comparar) measures our reads against: a page read
// straight through SQLite's C API, in this process, timed here so that no pipe or process start counts.
//
// Input, one request a line: <database file> TAB <SQL>. For each, the file is opened read-only, the statement
// prepared and stepped to its end with every value of every row read, everything finalized and closed; the
// answer is one line: the nanoseconds that took, then a blank and the number of rows, or "erro <text>".
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The rows read, or -1 with `erro` set.
long long ler(const std::string& arquivo, const std::string& sql, std::string& erro) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(arquivo.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  long long linhas = 0;
  int passo = rc == SQLITE_OK ? sqlite3_step(stmt) : rc;
  for (; passo == SQLITE_ROW; passo = sqlite3_step(stmt)) {
    ++linhas;
    // Each value fetched in its own class, as a caller that passes the values on must.
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
          sqlite3_column_int64(stmt, i);
          break;
        case SQLITE_FLOAT:
          sqlite3_column_double(stmt, i);
          break;
        case SQLITE_TEXT:
          sqlite3_column_text(stmt, i);
          sqlite3_column_bytes(stmt, i);
          break;
        case SQLITE_BLOB:
          sqlite3_column_bytes(stmt, i);
          break;
        default:
          break;
      }
    }
  }
  if (rc == SQLITE_OK && passo != SQLITE_DONE) rc = passo;
  if (rc != SQLITE_OK) erro = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return rc == SQLITE_OK ? linhas : -1;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string linha;
  while (std::getline(std::cin, linha)) {
    const auto tab = linha.find('\t');
    if (tab == std::string::npos) {
      std::cout << "erro a linha precisa de <arquivo> TAB <sql>\n" << std::flush;
      continue;
    }
    std::string erro;
    const auto inicio = std::chrono::steady_clock::now();
    const long long linhas = ler(linha.substr(0, tab), linha.substr(tab + 1), erro);
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - inicio)
            .count();
    if (linhas < 0) {
      std::cout << "erro " << erro << "\n" << std::flush;
    } else {
      std::cout << ns << " " << linhas << "\n" << std::flush;
    }
  }
  return 0;
}
