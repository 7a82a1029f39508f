// The engine's one connection function: its settings, the authorizer, the bounded printf, the deadline.
#include <fcntl.h>

#include <climits>
#include <cstdint>
#include <string>
#include <system_error>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/companheiros.hpp"
#include "cvl/core/prazo.hpp"
#include "cvl/core/texto.hpp"
#include "motor_interno.hpp"

namespace cvl::sqlite {

namespace fs = std::filesystem;

namespace {

constexpr int kEsperaOcupadoMs = 5000;
// SQLite's virtual-machine steps between two looks at the deadline: a few microseconds of work.
constexpr int kPassosEntreVerificacoes = 1000;
constexpr std::string_view kInterrompida = "a instrucao passou do tempo limite e foi interrompida";

// SQLite keeps memory statistics, which nothing here reads, under one mutex of the whole process taken at
// every allocation and free: readers on many threads (the tool calls of an assistant) queue on it. Turned off
// before main, while one thread runs and before any connection (when SQLite is already in use it refuses,
// and the statistics stay on).
[[maybe_unused]] const int kSemEstatisticasDeMemoria = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

int interromper(void* contexto) {
  const auto* vigia = static_cast<const Vigia*>(contexto);
  return vigia->parada.stop_requested() || std::chrono::steady_clock::now() >= vigia->fim ? 1 : 0;
}

// Pragmas that set a global of the SQLite library, read by every connection of the process: a folder that
// others read unguarded, or a heap limit that makes every later call of the program run out of memory.
constexpr const char* kPragmasDoProcesso[] = {"temp_store_directory", "data_store_directory",
                                              "soft_heap_limit", "hard_heap_limit"};

// Attaching a database file lets any statement, an assistant's among them, read or write any SQLite file on
// the disk, so only the temporary and in-memory names are let through: plain VACUUM attaches "" itself.
// A process-wide pragma may be read, not set.
int autorizar(void*, int acao, const char* arg1, const char* arg2, const char*, const char*) {
  if (acao == SQLITE_PRAGMA) {
    if (arg1 == nullptr || arg2 == nullptr) return SQLITE_OK;
    for (const char* pragma : kPragmasDoProcesso) {
      if (sqlite3_stricmp(arg1, pragma) == 0) return SQLITE_DENY;
    }
    return SQLITE_OK;
  }
  if (acao != SQLITE_ATTACH) return SQLITE_OK;
  const std::string_view nome = arg1 == nullptr ? std::string_view("?") : std::string_view(arg1);
  return nome.empty() || nome == ":memory:" ? SQLITE_OK : SQLITE_DENY;
}

// The engine's authorizer, which also writes down every function that the statement calls.
int autorizar_anotando(void* funcoes, int acao, const char* arg1, const char* arg2, const char* arg3,
                       const char* arg4) {
  if (acao == SQLITE_FUNCTION && arg2 != nullptr)
    static_cast<std::vector<std::string>*>(funcoes)->push_back(arg2);
  return autorizar(nullptr, acao, arg1, arg2, arg3, arg4);
}

// Without NUL (SQLite takes file names as C strings) and, under `NomeDeArquivo::utf8`, valid UTF-8.
Resultado<void> exigir_nome_valido(std::string_view nome, NomeDeArquivo regra, const Traducao& traducao) {
  if (nome.find('\0') != std::string_view::npos) {
    return std::unexpected(
        traduzir_erro_sqlite(falha_da_camada("file name holds a NUL character"), traducao));
  }
  if (regra == NomeDeArquivo::utf8 && utf8_com_perdas(nome) != nome) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_camada("file name is not valid UTF-8"), traducao));
  }
  return {};
}

// A file of the user's own, or a companion beside it, may be a FIFO or a device, on which SQLite would wait
// for ever: each one that exists must be a regular file. One that is missing or cannot be opened is left to
// SQLite, which says so in its own words.
Resultado<void> exigir_arquivos_comuns(const std::string& nome, const Traducao& traducao) {
  for (const auto& arquivo : kArquivosDoBanco) {
    const std::string caminho = nome + std::string(arquivo.sufixo);
    const auto aberto = abrir_arquivo_comum(caminho, O_RDONLY);
    if (aberto || aberto.error() != FalhaDeArquivo::nao_e_comum) continue;
    return std::unexpected(
        traduzir_erro_sqlite(FalhaSqlite{.texto = "nao e um arquivo comum: " + utf8_com_perdas(caminho),
                                         .interrompida = false,
                                         .codigo = SQLITE_CANTOPEN},
                             traducao));
  }
  return {};
}

// SQLite's own printf (and format, its other name) builds the whole of a width or precision before it looks
// at the length limit, and no progress handler runs inside one call: printf('%.*c', 2000000000, 'x') loops
// for many seconds and then gives NULL. Ours first bounds what the call can build; one that could pass the
// connection's length limit fails as too big, and every other call gets SQLite's own result.

// The most bytes a call can build: the format's own, every width, every precision (a %c repeats its
// character's bytes that many times), a number's digits, and each text or blob argument twice over (%q
// doubles its quotes).
std::uint64_t maximo_do_printf(std::string_view formato, int argc, sqlite3_value** argv) {
  constexpr std::string_view kComArgumento = "dsgzqQwcouxXfeEGipr";
  constexpr std::string_view kSemArgumento = "n%";
  constexpr std::uint64_t kPorConversao = 400;
  std::uint64_t total = formato.size();
  for (int i = 1; i < argc; ++i) {
    const int tipo = sqlite3_value_type(argv[i]);
    if (tipo == SQLITE_TEXT || tipo == SQLITE_BLOB) {
      total += 2 * static_cast<std::uint64_t>(sqlite3_value_bytes(argv[i])) + 2;
    }
  }
  int proximo = 1;
  // A "*" takes the next argument as a C int, as SQLite reads it; a missing one is 0.
  const auto numero_do_argumento = [&]() -> std::int64_t {
    const std::int64_t v = proximo < argc ? sqlite3_value_int64(argv[proximo]) : 0;
    ++proximo;
    const auto como_int = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return como_int < 0 ? -static_cast<std::int64_t>(como_int) : como_int;
  };
  // The bytes of the character that a %c repeats: the first of its argument's text.
  const auto bytes_do_caractere = [&](int argumento) -> std::uint64_t {
    if (argumento >= argc) return 1;
    const unsigned char* texto = sqlite3_value_text(argv[argumento]);
    if (texto == nullptr || texto[0] < 0xC0) return 1;
    return texto[0] < 0xE0 ? 2 : texto[0] < 0xF0 ? 3 : 4;
  };
  // Digits as SQLite reads them: an unsigned int that wraps, then its low 31 bits.
  const auto digitos = [&](std::size_t& i) -> std::uint64_t {
    std::uint32_t n = 0;
    while (i < formato.size() && formato[i] >= '0' && formato[i] <= '9')
      n = n * 10 + static_cast<std::uint32_t>(formato[i++] - '0');
    return n & 0x7fffffffU;
  };
  std::size_t i = 0;
  while (i < formato.size()) {
    if (formato[i++] != '%') continue;
    while (i < formato.size() && std::string_view("-+ #!0,").find(formato[i]) != std::string_view::npos)
      ++i;
    std::uint64_t largura = 0;
    std::uint64_t precisao = 0;
    if (i < formato.size() && formato[i] == '*') {
      largura = static_cast<std::uint64_t>(numero_do_argumento());
      ++i;
    } else {
      largura = digitos(i);
    }
    if (i < formato.size() && formato[i] == '.') {
      ++i;
      if (i < formato.size() && formato[i] == '*') {
        precisao = static_cast<std::uint64_t>(numero_do_argumento());
        ++i;
      } else {
        precisao = digitos(i);
      }
    }
    for (int l = 0; l < 2 && i < formato.size() && formato[i] == 'l'; ++l)
      ++i;
    if (i >= formato.size()) break;
    const char conversao = formato[i++];
    total += largura + precisao * (conversao == 'c' ? bytes_do_caractere(proximo) : 1) + kPorConversao;
    if (kComArgumento.find(conversao) != std::string_view::npos) {
      ++proximo;
    } else if (kSemArgumento.find(conversao) == std::string_view::npos) {
      break;  // SQLite stops at a conversion it does not know
    }
  }
  return total;
}

// A connection of this thread with nothing of ours on it, where SQLite's own printf runs.
class PrintfDoSqlite {
 public:
  PrintfDoSqlite() {
    if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  PrintfDoSqlite(const PrintfDoSqlite&) = delete;
  PrintfDoSqlite& operator=(const PrintfDoSqlite&) = delete;
  ~PrintfDoSqlite() {
    preparadas_.clear();
    sqlite3_close(db_);
  }

  void chamar(sqlite3_context* ctx, int argc, sqlite3_value** argv, int limite) {
    sqlite3_stmt* stmt = preparada(argc);
    if (stmt == nullptr) return sqlite3_result_error_nomem(ctx);
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, limite);
    for (int i = 0; i < argc; ++i)
      sqlite3_bind_value(stmt, i + 1, argv[i]);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      sqlite3_result_value(ctx, sqlite3_column_value(stmt, 0));
    } else {
      sqlite3_result_error(ctx, sqlite3_errmsg(db_), -1);
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }

 private:
  sqlite3_stmt* preparada(int argc) {
    if (db_ == nullptr) return nullptr;
    auto& stmt = preparadas_[argc];
    if (!stmt) {
      std::string sql = "SELECT printf(";
      for (int i = 1; i <= argc; ++i)
        sql += (i > 1 ? ",?" : "?") + std::to_string(i);
      sql += ")";
      sqlite3_stmt* bruto = nullptr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &bruto, nullptr) != SQLITE_OK) {
        sqlite3_finalize(bruto);
        return nullptr;
      }
      stmt.reset(bruto);
    }
    return stmt.get();
  }

  sqlite3* db_ = nullptr;
  std::unordered_map<int, Preparada> preparadas_;
};

void printf_limitado(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const int limite = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1);
  if (argc >= 1) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (bytes != nullptr) {
      const std::string_view formato(bytes, static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
      if (maximo_do_printf(formato, argc, argv) > static_cast<std::uint64_t>(limite)) {
        return sqlite3_result_error_toobig(ctx);
      }
    }
  }
  thread_local PrintfDoSqlite proprio;
  proprio.chamar(ctx, argc, argv, limite);
}

bool registrar_printf(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const char* nome : {"printf", "format"}) {
    if (sqlite3_create_function_v2(db, nome, -1, kFlags, nullptr, printf_limitado, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      return false;
    }
  }
  return true;
}

}  // namespace

Resultado<Conexao> abrir_conexao(const std::string& nome, int flags, NomeDeArquivo regra,
                                 const Traducao& traducao) {
  CVL_TRY(exigir_nome_valido(nome, regra, traducao));
  if (regra == NomeDeArquivo::do_sistema) CVL_TRY(exigir_arquivos_comuns(nome, traducao));
  sqlite3* bruto = nullptr;
  const int rc = sqlite3_open_v2(nome.c_str(), &bruto, flags | SQLITE_OPEN_EXRESCODE, nullptr);
  Conexao db(bruto);
  if (rc != SQLITE_OK) {
    std::string texto = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) texto += ": " + utf8_com_perdas(nome);
    return std::unexpected(
        traduzir_erro_sqlite(FalhaSqlite{.texto = std::move(texto), .codigo = rc}, traducao));
  }
  // This SQLite is built with foreign keys off by default; the engine always enforces them. No extension
  // can be loaded, no full-text tokenizer installed from the bytes of a statement (SQLite would call them as
  // code), and files can only be attached as the authorizer allows. Defensive mode keeps a statement from
  // corrupting the file on purpose (writable_schema, journal_mode=OFF and the like).
  if (sqlite3_busy_timeout(db.get(), kEsperaOcupadoMs) != SQLITE_OK ||
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr) != SQLITE_OK ||
      sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr) != SQLITE_OK ||
      sqlite3_set_authorizer(db.get(), autorizar, nullptr) != SQLITE_OK || !registrar_printf(db.get())) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db.get()), traducao));
  }
  armar_vigia(db);
  return db;
}

void armar_vigia(Conexao& db) {
  // Every statement stops at the deadline of the call that opened the connection, or when that call is
  // stopped; a statement that never ends would otherwise hold its database until the program ends.
  const LimiteDeExecucao limite = limite_atual();
  auto vigia = std::make_shared<const Vigia>(
      Vigia{.fim = std::chrono::steady_clock::now() + limite.duracao, .parada = limite.parada});
  sqlite3_progress_handler(db.get(), kPassosEntreVerificacoes, interromper,
                           const_cast<void*>(static_cast<const void*>(vigia.get())));
  db.get_deleter().vigia = std::move(vigia);
}

void FechaConexao::operator()(sqlite3* db) const noexcept {
  sqlite3_close_v2(db);
}
void FinalizaPreparada::operator()(sqlite3_stmt* stmt) const noexcept {
  sqlite3_finalize(stmt);
}

FalhaSqlite falha_da_conexao(sqlite3* db) {
  const int codigo = sqlite3_extended_errcode(db);
  return FalhaSqlite{
      .texto = sqlite3_errmsg(db), .interrompida = (codigo & 0xff) == SQLITE_INTERRUPT, .codigo = codigo};
}
FalhaSqlite falha_da_camada(std::string descricao) {
  return FalhaSqlite{std::move(descricao)};
}

Erro traduzir_erro_sqlite(const FalhaSqlite& falha, const Traducao& traducao) {
  if (falha.interrompida) {
    return novo_erro(CodigoDeErro::timeout).com_detalhe("message", std::string(kInterrompida));
  }
  if ((falha.codigo & 0xff) == SQLITE_TOOBIG) {
    return novo_erro(CodigoDeErro::invalid_argument)
        .com_detalhe("message", "um texto ou blob passaria de " +
                                    std::to_string(kLimiteDeTamanho / (1024 * 1024)) +
                                    " MiB: a instrucao foi recusada");
  }
  const std::string_view texto = falha.texto;
  CodigoDeErro codigo = traducao.resto;
  if (traducao.pelo_codigo) {
    const int primario = falha.codigo & 0xff;
    if (primario == SQLITE_BUSY || primario == SQLITE_LOCKED) {
      codigo = CodigoDeErro::database_locked;
    } else if (primario == SQLITE_CORRUPT || primario == SQLITE_NOTADB) {
      codigo = CodigoDeErro::corrupt;
    } else if (primario == SQLITE_CANTOPEN || primario == SQLITE_IOERR || primario == SQLITE_READONLY ||
               primario == SQLITE_PERM || primario == SQLITE_AUTH || primario == SQLITE_FULL) {
      // The file, its folder or the disk refused: what a user fixes with permissions or space.
      codigo = CodigoDeErro::permission_denied;
    }
  } else if (traducao.somente_leitura_negada && (falha.codigo & 0xff) == SQLITE_READONLY) {
    codigo = CodigoDeErro::permission_denied;
  } else if (texto.find("database is locked") != std::string_view::npos) {
    codigo = CodigoDeErro::database_locked;
  } else if (texto.find("malformed") != std::string_view::npos ||
             texto.find("not a database") != std::string_view::npos) {
    codigo = CodigoDeErro::corrupt;
  }
  return novo_erro(codigo, falha.texto);
}

Resultado<fs::path> achar_principal(const fs::path& pasta) {
  std::error_code ec;
  fs::directory_iterator it(pasta, ec);
  if (ec) {
    return std::unexpected(novo_erro(CodigoDeErro::corrupt, texto_de_erro_do_sistema(ec.value())));
  }
  // The smallest name wins, so the choice does not hang on the order of the listing.
  std::optional<std::string> escolhido;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string nome = it->path().filename().native();
    if (eh_companheiro(utf8_com_perdas(nome))) continue;
    if (!escolhido || nome < *escolhido) escolhido = std::move(nome);
  }
  if (!escolhido) {
    return std::unexpected(novo_erro(CodigoDeErro::corrupt,
                                     "snapshot sem arquivo principal em " + utf8_com_perdas(pasta.native())));
  }
  return pasta / *escolhido;
}

std::string uri_de_leitura(std::string_view caminho) {
  std::string uri = "file:";
  for (const char c : caminho) {
    switch (c) {
      case '%':
        uri += "%25";
        break;
      case '?':
        uri += "%3f";
        break;
      case '#':
        uri += "%23";
        break;
      default:
        uri += c;
    }
  }
  uri += "?mode=ro";
  return uri;
}

Resultado<Conexao> abrir_leitura(const fs::path& principal) {
  // A read-only connection cannot roll back a hot journal; the first read on a read-write one does.
  std::error_code ec;
  const auto tamanho = fs::file_size(principal.native() + std::string(kJournal.sufixo), ec);
  if (!ec && tamanho > 0) {
    Conexao db = CVL_TRY(abrir_escrita(principal));
    Preparada stmt = CVL_TRY(preparar(db.get(), "PRAGMA user_version"));
    while (CVL_TRY(passo(db.get(), stmt.get())) == SQLITE_ROW) {
    }
  }
  return abrir_conexao(uri_de_leitura(principal.native()), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

Resultado<Conexao> abrir_escrita(const fs::path& principal) {
  return abrir_conexao(principal.native(),
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Resultado<Preparada> preparar(sqlite3* db, std::string_view sql, std::string_view* resto,
                              const Traducao& traducao) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_camada("statement text too long"), traducao));
  }
  // SQLite stops reading at a NUL: whatever follows it would be dropped without a word.
  if (sql.find('\0') != std::string_view::npos) {
    return std::unexpected(
        traduzir_erro_sqlite(falha_da_camada("statement text holds a NUL character"), traducao));
  }
  sqlite3_stmt* bruto = nullptr;
  const char* cauda = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &bruto, &cauda);
  Preparada stmt(bruto);
  if (rc != SQLITE_OK) {
    FalhaSqlite falha = falha_da_conexao(db);
    const int posicao = sqlite3_error_offset(db);
    if ((rc & 0xff) == SQLITE_ERROR && posicao >= 0) {
      falha.texto += " in ";
      falha.texto += sql;
      falha.texto += " at offset " + std::to_string(posicao);
    }
    return std::unexpected(traduzir_erro_sqlite(falha, traducao));
  }
  if (resto != nullptr) {
    *resto =
        cauda == nullptr ? sql.substr(sql.size()) : sql.substr(static_cast<std::size_t>(cauda - sql.data()));
  }
  return stmt;
}

Resultado<Preparada> preparar_com_nome(sqlite3* db, std::string_view sql, std::string_view nome) {
  Preparada stmt = CVL_TRY(preparar(db, sql));
  const char* bytes = nome.empty() ? "" : nome.data();
  if (sqlite3_bind_text64(stmt.get(), 1, bytes, nome.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
  }
  return stmt;
}

Resultado<Preparada> preparar_anotando_funcoes(sqlite3* db, std::string_view sql,
                                               std::vector<std::string>& funcoes) {
  if (sqlite3_set_authorizer(db, autorizar_anotando, &funcoes) != SQLITE_OK) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
  }
  Resultado<Preparada> stmt = preparar(db, sql);
  if (sqlite3_set_authorizer(db, autorizar, nullptr) != SQLITE_OK) {
    return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db)));
  }
  return stmt;
}

Resultado<int> passo(sqlite3* db, sqlite3_stmt* stmt, const Traducao& traducao) {
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  return std::unexpected(traduzir_erro_sqlite(falha_da_conexao(db), traducao));
}

std::string escapar_identificador(std::string_view nome) {
  std::string escapado;
  escapado.reserve(nome.size());
  for (const char c : nome) {
    escapado += c;
    if (c == '"') escapado += '"';
  }
  return escapado;
}

std::string maiusculas_ascii(std::string_view texto) {
  std::string maiusculo(texto);
  for (char& c : maiusculo) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return maiusculo;
}

std::string citar_identificador(std::string_view nome) {
  return '"' + escapar_identificador(nome) + '"';
}

}  // namespace cvl::sqlite
