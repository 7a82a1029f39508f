#include "cvl/device/provedor_adb.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "comando.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/adb.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "pastas_internas.hpp"

namespace cvl::device {

namespace fs = std::filesystem;

namespace {

// The device-side search: every regular file of every debuggable user-installed package that begins with the
// SQLite header, printed as "package|./path|size". One line of text, sent as one argument.
std::string script_de_varredura() {
  static constexpr std::string_view kLinhas[] = {
      "for p in $(pm list packages --user 0 -3 | sed \"s/package://\"); do",
      "  run-as $p true 2>/dev/null || continue;",
      "  run-as $p find . -type f 2>/dev/null | while read f; do",
      "    h=$(run-as $p head -c 15 \"$f\" 2>/dev/null);",
      "    case \"$h\" in \"SQLite format 3\")",
      "      s=$(run-as $p stat -c %s \"$f\" 2>/dev/null);",
      "      echo \"$p|$f|$s\";;",
      "    esac;",
      "  done;",
      "done",
  };
  std::string script;
  for (std::string_view linha : kLinhas) {
    if (!script.empty()) script += ' ';
    script += linha;
  }
  return script;
}

constexpr std::string_view kCabecalhoSqlite{"SQLite format 3\0", 16};
constexpr std::string_view kPastaTemporariaDoAparelho = "/data/local/tmp/cvl_";

// The folder of a device path: the text before its last "/", "." when it has none.
std::string_view pasta_de(std::string_view caminho) {
  const auto barra = caminho.rfind('/');
  return barra == std::string_view::npos ? std::string_view(".") : caminho.substr(0, barra);
}

Resultado<void> escrever_arquivo(const fs::path& destino, std::string_view bytes) {
  const int fd = ::open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(erro_de_io(errno));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int numero = errno;
      ::close(fd);
      return std::unexpected(erro_de_io(numero));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(erro_de_io(errno));
  return {};
}

// The companions of `referencia` must be its path followed by a known suffix; anything else would name a
// file the pull was never meant to fetch.
bool lista(const std::vector<std::string>& nomes, const std::string& nome) {
  for (const auto& n : nomes) {
    if (n == nome) return true;
  }
  return false;
}

// The companions of `caminho` that the listing of its folder shows, as device paths, in the order of the
// suffixes.
std::vector<std::string> companheiros_da_listagem(const std::vector<EntradaDeListagem>& entradas,
                                                  std::string_view caminho) {
  const std::string_view pasta = pasta_de(caminho);
  const std::string nome(nome_do_arquivo(caminho));
  std::vector<std::string> companheiros;
  for (std::string_view sufixo : kSufixosDeCompanheiros) {
    for (const auto& entrada : entradas) {
      if (entrada.nome != nome + std::string(sufixo)) continue;
      companheiros.push_back(caminho.find('/') == std::string_view::npos
                                 ? entrada.nome
                                 : std::string(pasta) + "/" + entrada.nome);
      break;
    }
  }
  return companheiros;
}

// One folder of one package on the device.
struct PastaDoAparelho {
  std::string pacote;
  std::string pasta;
  friend auto operator<=>(const PastaDoAparelho&, const PastaDoAparelho&) = default;
};

// Lists the folders of a scan on a few threads at once, in the order given, and hands out each listing
// when it is ready. Going out of scope stops taking new folders and waits for those in flight.
class ListagensEmParalelo {
 public:
  using Listagem = Resultado<std::vector<EntradaDeListagem>>;
  using Listar = std::function<Listagem(const PastaDoAparelho&)>;

  // At most this many `adb` runs at once: enough to hide the round trips, few enough for one device.
  static constexpr std::size_t kEmVoo = 8;

  ListagensEmParalelo(const std::vector<PastaDoAparelho>& pastas, Listar listar)
      : pastas_(pastas), listar_(std::move(listar)), prontas_(pastas.size()) {
    const std::size_t n = std::min(kEmVoo, pastas_.size());
    for (std::size_t i = 0; i < n; ++i) {
      trabalhadores_.emplace_back([this](std::stop_token parar) { trabalhar(parar); });
    }
  }
  ListagensEmParalelo(const ListagensEmParalelo&) = delete;
  ListagensEmParalelo& operator=(const ListagensEmParalelo&) = delete;
  ~ListagensEmParalelo() {
    for (auto& t : trabalhadores_)
      t.request_stop();
  }

  // The listing of folder `i`, once it has been read.
  const Listagem& esperar(std::size_t i) {
    std::unique_lock guarda(trava_);
    pronta_.wait(guarda, [&] { return prontas_[i].has_value(); });
    return *prontas_[i];
  }

 private:
  void trabalhar(const std::stop_token& parar) {
    while (!parar.stop_requested()) {
      const std::size_t i = proxima_.fetch_add(1);
      if (i >= pastas_.size()) return;
      // A listing that panicked counts as a folder that could not be listed; its database still waits for it.
      Listagem listagem = std::vector<EntradaDeListagem>{};
      (void)rodar_protegido([&] { listagem = listar_(pastas_[i]); });
      {
        std::lock_guard guarda(trava_);
        prontas_[i] = std::move(listagem);
      }
      pronta_.notify_all();
    }
  }

  const std::vector<PastaDoAparelho>& pastas_;
  const Listar listar_;
  std::atomic<std::size_t> proxima_ = 0;
  std::mutex trava_;
  std::condition_variable pronta_;
  std::vector<std::optional<Listagem>> prontas_;  // guarded by trava_
  std::vector<std::jthread> trabalhadores_;       // last: joined before the rest goes
};

class ProvedorAdb final : public Provedor {
 public:
  explicit ProvedorAdb(std::string caminho_adb) : caminho_adb_(std::move(caminho_adb)) {}

  Resultado<std::vector<Device>> listar() override {
    const std::string saida = CVL_TRY(rodar_adb(caminho_adb_, {"devices", "-l"}));
    return ler_aparelhos(saida);
  }

  Resultado<std::vector<DatabaseRef>> varrer(std::string_view aparelho,
                                             const ProgressoDeVarredura& progresso) override {
    const std::string id(aparelho);
    const std::string saida = CVL_TRY(rodar_adb(caminho_adb_, {"-s", id, "shell", script_de_varredura()}));
    std::vector<LinhaDeVarredura> achadas;
    for (std::string_view linha : linhas(saida)) {
      if (auto lida = ler_linha_de_varredura(linha)) achadas.push_back(std::move(*lida));
    }
    const std::uint64_t total = achadas.size();
    if (progresso) progresso(VarreduraIniciada{.databases = total});

    // One listing per folder of a package, several in flight at once; each database waits only for its
    // own folder, so the events still go out in order.
    std::vector<PastaDoAparelho> pastas;
    std::vector<std::size_t> pasta_do_banco;
    pasta_do_banco.reserve(achadas.size());
    {
      std::map<PastaDoAparelho, std::size_t> vistas;
      for (const auto& achada : achadas) {
        PastaDoAparelho chave{achada.pacote, std::string(pasta_de(achada.caminho))};
        const auto [onde, nova] = vistas.try_emplace(chave, pastas.size());
        if (nova) pastas.push_back(std::move(chave));
        pasta_do_banco.push_back(onde->second);
      }
    }
    ListagensEmParalelo listagens(
        pastas, [&](const PastaDoAparelho& pasta) { return listar_pasta(id, pasta.pacote, pasta.pasta); });

    std::vector<DatabaseRef> bancos;
    bancos.reserve(achadas.size());
    for (std::size_t i = 0; i < achadas.size(); ++i) {
      auto& achada = achadas[i];
      // A folder that cannot be listed only means no companions were found.
      const Resultado<std::vector<EntradaDeListagem>>& listagem = listagens.esperar(pasta_do_banco[i]);
      auto companheiros =
          listagem ? companheiros_da_listagem(*listagem, achada.caminho) : std::vector<std::string>{};
      bancos.push_back(DatabaseRef{.deviceId = id,
                                   .packageId = achada.pacote,
                                   .path = std::move(achada.caminho),
                                   .sizeBytes = achada.tamanho,
                                   .sidecars = std::move(companheiros)});
      if (progresso) {
        progresso(
            PacoteVarrido{.packageId = std::move(achada.pacote), .index = bancos.size(), .total = total});
      }
    }
    return bancos;
  }

  Resultado<EstadoRemoto> estado_remoto(const DatabaseRef& referencia) override {
    const std::string pacote = CVL_TRY(palavra(referencia.packageId));
    const std::string principal = CVL_TRY(palavra_de_caminho(referencia.path));
    const std::string wal = CVL_TRY(palavra_de_caminho(referencia.path + "-wal"));
    const std::string stat = "run-as " + pacote + " stat -c '%s %Y' ";
    // Fails exactly when the main file's stat fails; a missing "-wal" only prints no second line.
    const std::string comando = stat + principal + " && { " + stat + wal + " 2>/dev/null || true; }";
    const std::string saida = CVL_TRY(rodar_adb(caminho_adb_, {"-s", referencia.deviceId, "shell", comando}));
    CursorDeLinhas cursor(saida);
    EstadoRemoto estado;
    if (auto linha = proxima_linha_nao_vazia(cursor)) {
      auto principal_lido = ler_linha_de_estado(*linha);
      estado.tamanho = principal_lido.tamanho;
      estado.modificado = std::move(principal_lido.modificado);
    }
    if (auto linha = proxima_linha_nao_vazia(cursor)) estado.wal = ler_linha_de_estado(*linha);
    return estado;
  }

  Resultado<std::string> baixar(const DatabaseRef& referencia) override {
    const std::string& pacote = referencia.packageId;
    const std::string arquivo(nome_do_arquivo(referencia.path));
    const fs::path pasta = pasta_do_aparelho(CVL_TRY(pasta_base()), referencia);
    if (auto erro = criar_pastas(pasta)) return std::unexpected(erro_de_io(erro));

    // The companions present on the device now, besides those the scan saw: a newer main file must never
    // be read with an older "-wal", nor without the one that holds the app's committed transactions. A
    // folder that cannot be listed leaves the scan's list.
    const auto agora = companheiros_no_aparelho(referencia.deviceId, pacote, referencia.path)
                           .value_or(std::vector<std::string>{});
    std::vector<std::string> sufixos;
    for (std::string_view sufixo : kSufixosDeCompanheiros) {
      const std::string nome = referencia.path + std::string(sufixo);
      if (lista(agora, nome) || lista(referencia.sidecars, nome)) sufixos.emplace_back(sufixo);
    }

    const std::string principal = CVL_TRY(puxar(referencia.deviceId, pacote, referencia.path));
    // An unreadable file arrives as nothing, or as the complaint of run-as (exec-out merges the streams):
    // it must not become a working copy that a later write-back pushes over the real database.
    if (!principal.starts_with(kCabecalhoSqlite)) {
      CVL_TRY(classificar_saida_adb(utf8_com_perdas(principal), true));
      return std::unexpected(
          novo_erro(CodigoDeErro::permission_denied, "arquivo do aparelho vazio ou ilegivel"));
    }
    // Every file is fetched before the folder is touched: a device lost halfway leaves the previous copy
    // whole, never a new main file beside an old "-wal".
    std::vector<std::string> companheiros;
    for (const auto& sufixo : sufixos) {
      companheiros.push_back(CVL_TRY(puxar(referencia.deviceId, pacote, referencia.path + sufixo)));
    }
    for (std::string_view sufixo : kSufixosDeCompanheiros) {
      if (lista(sufixos, std::string(sufixo))) continue;
      std::error_code erro;
      fs::remove(pasta / (arquivo + std::string(sufixo)), erro);
      if (erro) return std::unexpected(erro_de_io(erro));
    }
    CVL_TRY(escrever_arquivo(pasta / arquivo, principal));
    for (std::size_t i = 0; i < sufixos.size(); ++i) {
      CVL_TRY(escrever_arquivo(pasta / (arquivo + sufixos[i]), companheiros[i]));
    }
    return pasta.native();
  }

  Resultado<void> devolver(const DatabaseRef& referencia, std::string_view pasta) override {
    const std::string& pacote = referencia.packageId;
    const std::string arquivo(nome_do_arquivo(referencia.path));
    fs::path local = fs::path(std::string(pasta)) / arquivo;

    // The engine folds its log into the main file before a write-back; a log still holding pages means
    // the main file alone is not the database.
    struct stat st {};
    if (::stat((local.native() + "-wal").c_str(), &st) == 0 && st.st_size > 0) {
      return std::unexpected(
          novo_erro(CodigoDeErro::permission_denied, "o -wal da pasta de trabalho nao esta vazio"));
    }
    // push keeps the mode, and the application's user must be able to read the temporary file.
    if (::chmod(local.c_str(), 0644) != 0) {
      return std::unexpected(erro_de_io(errno));
    }
    std::string argumento_local = local.native();
    if (argumento_local.starts_with('-')) argumento_local = "./" + argumento_local;

    const std::string temporario = std::string(kPastaTemporariaDoAparelho) + arquivo;
    const std::string t = CVL_TRY(palavra(temporario));
    const std::string p = CVL_TRY(palavra_de_caminho(referencia.path));
    // Every deletion runs whatever the previous one gave, and any that failed fails the whole text: a
    // companion left beside the new main file would be read with it.
    std::string apagar = "s=0; ";
    for (std::string_view sufixo : kSufixosDeCompanheiros) {
      apagar += "rm -f " + CVL_TRY(palavra_de_caminho(referencia.path + std::string(sufixo))) + " || s=1; ";
    }
    apagar += "exit $s";
    // The first cat proves the temporary file readable before the database is truncated by the redirect.
    const std::string sobrescrever =
        CVL_TRY(como_aplicativo_em_shell(pacote, "cat " + t + " > /dev/null && cat " + t + " > " + p));
    const std::string limpar = CVL_TRY(como_aplicativo_em_shell(pacote, apagar));

    const auto trava = trava_do_aparelho(referencia.deviceId);
    std::lock_guard guarda(*trava);
    const std::string& id = referencia.deviceId;
    CVL_TRY(rodar_adb(caminho_adb_, {"-s", id, "push", argumento_local, temporario}));
    CVL_TRY(rodar_adb(caminho_adb_, {"-s", id, "shell", sobrescrever}));
    CVL_TRY(rodar_adb(caminho_adb_, {"-s", id, "shell", limpar}));
    CVL_TRY(rodar_adb(caminho_adb_, {"-s", id, "shell", "rm -f " + t}));
    return {};
  }

 private:
  // The `ls -l` listing of one folder of the package's data, read as the application's user.
  Resultado<std::vector<EntradaDeListagem>> listar_pasta(const std::string& aparelho, std::string_view pacote,
                                                         std::string_view pasta) {
    const std::string comando =
        "run-as " + CVL_TRY(palavra(pacote)) + " ls -l " + CVL_TRY(palavra_de_caminho(pasta));
    const std::string saida = CVL_TRY(rodar_adb(caminho_adb_, {"-s", aparelho, "shell", comando}));
    return ler_listagem(saida);
  }

  // The names of the companions of `caminho` that its folder's listing shows, as device paths.
  Resultado<std::vector<std::string>> companheiros_no_aparelho(const std::string& aparelho,
                                                               std::string_view pacote,
                                                               std::string_view caminho) {
    return companheiros_da_listagem(CVL_TRY(listar_pasta(aparelho, pacote, pasta_de(caminho))), caminho);
  }

  // The raw bytes of one device file, read as the application's user; a complaint of cat is discarded.
  Resultado<std::string> puxar(const std::string& aparelho, std::string_view pacote,
                               std::string_view caminho) {
    const std::string comando = CVL_TRY(
        como_aplicativo_em_shell(pacote, "cat " + CVL_TRY(palavra_de_caminho(caminho)) + " 2>/dev/null"));
    return rodar_adb_bruto(caminho_adb_, {"-s", aparelho, "exec-out", comando});
  }

  std::shared_ptr<std::mutex> trava_do_aparelho(const std::string& aparelho) {
    std::lock_guard guarda(travas_trava_);
    auto& trava = travas_[aparelho];
    if (!trava) trava = std::make_shared<std::mutex>();
    return trava;
  }

  const std::string caminho_adb_;
  std::mutex travas_trava_;  // "devolucoes por aparelho": guards only the map
  std::map<std::string, std::shared_ptr<std::mutex>> travas_;
};

}  // namespace

std::unique_ptr<Provedor> novo_provedor_adb(std::string caminho_adb) {
  return std::make_unique<ProvedorAdb>(std::move(caminho_adb));
}

}  // namespace cvl::device
