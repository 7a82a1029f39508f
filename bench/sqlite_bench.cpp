// The engine on a large database: opening, table pages in rowid order and sorted by an unindexed column, and
// a read-only query. The database (1 million rows, six columns, WAL mode) is generated once per run in a
// temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cvl/sqlite/conexao_mantida.hpp"
#include "cvl/sqlite/motor.hpp"

namespace {

namespace fs = std::filesystem;
using cvl::sqlite::Motor;
using cvl::sqlite::Ordem;
using cvl::sqlite::PedidoDePagina;

constexpr std::int64_t kLinhas = 1'000'000;
constexpr std::uint64_t kPagina = 50;
constexpr std::uint64_t kUltimaPagina = kLinhas - kPagina;

constexpr const char* kEsquema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE clientes(
  id INTEGER PRIMARY KEY,
  nome TEXT NOT NULL,
  idade INTEGER,
  saldo REAL,
  criado TEXT,
  foto BLOB
);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO clientes(id, nome, idade, saldo, criado, foto)
SELECT i, 'cliente ' || i, 18 + i % 70, (i * 7919 % 100000) / 100.0,
       datetime(1600000000 + i * 37, 'unixepoch'), zeroblob(16 + i % 48)
FROM n;
)sql";

// The working folder of the generated database, made on first use.
class Banco {
 public:
  static const Banco& unico() {
    static const Banco banco;
    return banco;
  }
  const fs::path& pasta() const { return pasta_; }
  ~Banco() {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }

 private:
  Banco() {
    std::string modelo = (fs::temp_directory_path() / "cvl-bench-XXXXXX").string();
    if (mkdtemp(modelo.data()) == nullptr) falhar("mkdtemp");
    pasta_ = modelo;
    sqlite3* db = nullptr;
    if (sqlite3_open((pasta_ / "bench.db").c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, kEsquema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      falhar(sqlite3_errmsg(db));
    }
    sqlite3_close(db);
  }
  [[noreturn]] static void falhar(const char* texto) {
    std::fprintf(stderr, "cvl_sqlite_bench: cannot build the database: %s\n", texto);
    std::exit(1);
  }
  fs::path pasta_;
};

const Motor& motor() {
  static const std::shared_ptr<Motor> unico = cvl::sqlite::novo_motor_sqlite();
  return *unico;
}

void exigir(benchmark::State& state, bool ok, std::string_view texto) {
  if (!ok) state.SkipWithError(std::string(texto).c_str());
}

void BM_Abrir(benchmark::State& state) {
  const fs::path& pasta = Banco::unico().pasta();
  for (auto _ : state) {
    auto tabelas = motor().abrir(pasta);
    exigir(state, tabelas.has_value(), tabelas ? "" : tabelas.error().mensagem());
    benchmark::DoNotOptimize(tabelas);
  }
}
BENCHMARK(BM_Abrir)->Unit(benchmark::kMillisecond);

// Arguments: offset; sorted (1) by the unindexed column "saldo" or in rowid order (0).
void BM_LerPagina(benchmark::State& state) {
  const fs::path& pasta = Banco::unico().pasta();
  PedidoDePagina pedido{
      .ordem = std::nullopt, .offset = static_cast<std::uint64_t>(state.range(0)), .limit = kPagina};
  if (state.range(1) != 0) pedido.ordem = Ordem{.coluna = "saldo", .descendente = false};
  for (auto _ : state) {
    auto pagina = motor().ler_pagina(pasta, "clientes", pedido);
    exigir(state, pagina && pagina->rows.size() == kPagina,
           pagina ? "short page" : pagina.error().mensagem());
    benchmark::DoNotOptimize(pagina);
  }
}
BENCHMARK(BM_LerPagina)
    ->ArgNames({"offset", "ordenada"})
    ->Args({0, 0})
    ->Args({kUltimaPagina, 0})
    ->Args({0, 1})
    ->Args({kUltimaPagina, 1})
    ->Unit(benchmark::kMillisecond);

// Page reads of one copy, with its kept connections open, from 1 or 20 threads at once: the real time of a
// round against the CPU time of the whole process shows whether the reads wait for each other (on N cores,
// 20 reads that do not take at least 20 x one read's CPU time / N of real time).
void BM_LerPaginaDeUmaVez(benchmark::State& state) {
  static const auto mantidas = cvl::sqlite::ConexoesMantidas::abrir(Banco::unico().pasta() / "bench.db");
  exigir(state, mantidas.has_value(), mantidas ? "" : mantidas.error().mensagem());
  const fs::path& pasta = Banco::unico().pasta();
  const PedidoDePagina pedido{.ordem = std::nullopt,
                              .offset = static_cast<std::uint64_t>(state.thread_index()) * kPagina,
                              .limit = kPagina};
  for (auto _ : state) {
    auto pagina = motor().ler_pagina(pasta, "clientes", pedido);
    exigir(state, pagina && pagina->rows.size() == kPagina,
           pagina ? "short page" : pagina.error().mensagem());
    benchmark::DoNotOptimize(pagina);
  }
}
BENCHMARK(BM_LerPaginaDeUmaVez)
    ->Threads(1)
    ->Threads(20)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ExecutarLeitura(benchmark::State& state) {
  const fs::path& pasta = Banco::unico().pasta();
  const cvl::Instrucao instrucao{.sql = "SELECT id, nome, saldo FROM clientes WHERE idade BETWEEN 30 AND 40",
                                 .somente_leitura = true};
  const PedidoDePagina pedido{.ordem = std::nullopt, .offset = 0, .limit = kPagina};
  for (auto _ : state) {
    auto pagina = motor().executar_leitura(pasta, instrucao, pedido);
    exigir(state, pagina && pagina->rows.size() == kPagina,
           pagina ? "short page" : pagina.error().mensagem());
    benchmark::DoNotOptimize(pagina);
  }
}
BENCHMARK(BM_ExecutarLeitura)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
