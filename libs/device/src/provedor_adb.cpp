// The adb provider: device lists, scans, states, pulls and pushes through the device's shell.
#include "cvl/device/provedor_adb.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <ranges>
#include <thread>
#include <utility>

#include "comando.hpp"
#include "cvl/core/aleatorio.hpp"
#include "cvl/core/arquivo.hpp"
#include "cvl/core/companheiros.hpp"
#include "cvl/core/fnv.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/core/trava_entre_processos.hpp"
#include "cvl/device/adb.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "pastas_internas.hpp"
#include "resumo_do_arquivo.hpp"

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

// The order in which a write-back removes the companions before it renames the new main file into place: the
// reverse of theirs, so the "-wal" goes last and a step that fails leaves the old main file with its log.
constexpr auto kCompanheirosNaOrdemDeRemocao = std::views::reverse(kCompanheiros);

// Every name a write-back leaves in the device's temporary folder begins with "cvl_" (`remover_sobras`).
constexpr std::string_view kPastaTemporariaDoAparelho = "/data/local/tmp/";
// A write-back's pushed file lives from the push to the end of its device script; one older than this has
// no write-back left that could still use it.
constexpr int kIdadeDeSobra = 3600;
// How often a pull copies a database that changed while it was copied before it gives up.
constexpr int kTentativasDeCopia = 5;

// The folder of a device path: the text before its last "/", "." when it has none.
std::string_view pasta_de(std::string_view caminho) {
  const auto barra = caminho.rfind('/');
  return barra == std::string_view::npos ? std::string_view(".") : caminho.substr(0, barra);
}

// The shell functions of a device script about the database `caminho`, run as the application's user:
// `cvl_banco` fails with 2 when the main file is not there and with 3 when it is no regular file (a FIFO
// would block every reader, a link to a device would never end, a write would go through it); `cvl_estado`
// prints the state line that `ler_estado_remoto` reads, fails as `cvl_banco` does and with 1, and the
// complaint of `stat`, when it cannot be read; `cvl_vivo` succeeds while the package has a live process.
// `stat`, `od` and `pidof` or `ps -A` are toybox's; the scripts run with globbing off, so the unquoted words
// of `echo` are only joined.
Resultado<std::string> funcoes_do_banco(std::string_view pacote, std::string_view caminho) {
  const std::string c(caminho);
  const std::string p = CVL_TRY(palavra_de_caminho(c));
  const std::string w = CVL_TRY(palavra_de_caminho(c + std::string(kWal.sufixo)));
  const std::string s = CVL_TRY(palavra_de_caminho(c + std::string(kShm.sufixo)));
  const std::string j = CVL_TRY(palavra_de_caminho(c + std::string(kJournal.sufixo)));
  const std::string k = CVL_TRY(palavra(pacote));
  // Per file: size, seconds, inode and full-precision time, then the header bytes that commits change: the
  // main file's change counter and page count, the log's checkpoint sequence and salts, the index header
  // with its change counter and last frame. Only regular files are read; a companion that is none counts as
  // not there.
  return fmt::format(
      "cvl_um() {{ [ -f \"$1\" ] || return 1; cvl_i=$(stat -c '%s %Y %i %y' \"$1\") && "
      "cvl_h=$(od -A n -t x1 -N \"$2\" \"$1\") && echo $cvl_i $cvl_h; }}; "
      "cvl_banco() {{ [ -e {p} ] || [ -L {p} ] || return 2; [ -f {p} ] || return 3; }}; "
      "cvl_estado() {{ cvl_banco || return; "
      "cvl_m=$(cvl_um {p} 32) || return 1; "
      "cvl_w=$(cvl_um {w} 32 2>/dev/null) || cvl_w=-; "
      "cvl_s=$(cvl_um {s} 48 2>/dev/null) || cvl_s=-; "
      "cvl_j=-; [ ! -f {j} ] || cvl_j=$(stat -c '%s %Y %i %y' {j} 2>/dev/null) || cvl_j=-; "
      "echo \"$cvl_m | $cvl_w | $cvl_s | $cvl_j\"; }}; "
      // The last column of ps is the process name: the package, or the package, ":" and the name of one of
      // its other processes (a service that may hold the database open). pidof matches whole names only, so
      // it would miss those. A list without its header or without a single process says nothing: 2. Older
      // devices' ps lists every process by itself and takes "-A" for a name to look for.
      "cvl_lista() {{ cvl_ps=$(ps $1 2>/dev/null) || return 2; printf '%s\\n' \"$cvl_ps\" | {{ "
      "read -r cvl_l || exit 2; case $cvl_l in *\" NAME\") ;; *) exit 2 ;; esac; cvl_r=2; "
      "while read -r cvl_l; do cvl_r=1; case ${{cvl_l##* }} in {k}|{k}:*) exit 0 ;; esac; done; "
      "exit $cvl_r; }}; }}; "
      "cvl_vivo() {{ cvl_lista -A; cvl_r=$?; [ \"$cvl_r\" -eq 2 ] || return \"$cvl_r\"; cvl_lista; }}; ",
      fmt::arg("p", p), fmt::arg("w", w), fmt::arg("s", s), fmt::arg("j", j), fmt::arg("k", k));
}

// The device-shell text that removes, from the device's temporary folder, the pushed files that earlier
// write-backs left: every one of the lock holders `dono` but `nome` (this write's own), and anyone's once
// it is older than any write-back lasts. The names come from `ls` split at blanks, which no name of ours
// holds. Nothing speaks on standard error, which adb's reader would take for the device's complaint.
std::string remover_sobras(std::string_view dono, std::string_view nome) {
  return fmt::format(
      "set -f; cvl_agora=$(date +%s 2>/dev/null); case $cvl_agora in ''|*[!0-9]*) cvl_agora=0 ;; esac; "
      "for cvl_f in $(ls {d} 2>/dev/null); do case $cvl_f in "
      "{nome}) ;; "
      "{dono}{h}_*_{h}) rm -f {d}\"$cvl_f\" 2>/dev/null ;; "
      "cvl_{h}_{h}_*_{h}) cvl_z=$(stat -c %Z {d}\"$cvl_f\" 2>/dev/null) || continue; "
      "case $cvl_z in ''|*[!0-9]*) continue ;; esac; "
      "[ $((cvl_agora - cvl_z)) -le {idade} ] || rm -f {d}\"$cvl_f\" 2>/dev/null ;; "
      "esac; done; ",
      fmt::arg("d", kPastaTemporariaDoAparelho), fmt::arg("nome", nome), fmt::arg("dono", dono),
      fmt::arg("h", "????????????????"), fmt::arg("idade", kIdadeDeSobra));
}

// The refusals of `cvl_estado` and `cvl_banco` as the lines that `recusa_do_aparelho` reads; any other
// failure is `ilegivel`, or, with `ilegivel` empty, the script's failure.
std::string recusas_do_estado(std::string_view ilegivel) {
  return fmt::format("case $? in 2) echo cvl:ausente; exit 0 ;; 3) echo cvl:nao-comum; exit 0 ;; esac; {}",
                     ilegivel.empty() ? std::string("exit 1") : fmt::format("echo {}; exit 0", ilegivel));
}

// The pull's device script: it streams the files out and writes nothing on the device, so a full device can
// be read and a caller that goes away leaves nothing behind. Each attempt prints the state, then each file
// the state shows with exactly the size the state gave (a file that shrank meanwhile is padded, one that
// grew is cut), then the state again: only an attempt whose two looks agree is one committed state, never a
// main file from before a checkpoint with a log from after it. A companion deleted or made again between the
// looks is such a change, and the next attempt copies it as it is then. exec-out merges the streams, so the
// script's complaints are dropped and it speaks only through its own lines (`LeitorDaCopia`).
Resultado<std::string> script_de_copia(std::string_view pacote, std::string_view caminho) {
  const std::string c(caminho);
  std::string copiar;
  for (std::size_t i = 0; i < kArquivosDoBanco.size(); ++i) {
    const std::string arquivo = c + std::string(kArquivosDoBanco[i].sufixo);
    if (!copiar.empty()) copiar += " && ";
    copiar += fmt::format("cvl_mandar {} {} \"${}\"", kArquivosDoBanco[i].letra,
                          CVL_TRY(palavra_de_caminho(arquivo)), i + 1);
  }
  return "set -f; exec 2>/dev/null; " + CVL_TRY(funcoes_do_banco(pacote, caminho)) +
         // A file that is there and cannot be read is no change of state: padding it would pass zeros as its
         // content, so the pull stops.
         "cvl_mandar() { [ \"$3\" != - ] || return 0; [ ! -f \"$2\" ] || [ -r \"$2\" ] || return 1; "
         "echo \"cvl:arquivo $1 $3\"; "
         "{ [ ! -f \"$2\" ] || head -c \"$3\" \"$2\"; head -c \"$3\" /dev/zero; } | head -c \"$3\"; }; "
         "cvl_n=0; while :; do "
         "cvl_a=$(cvl_estado) || { " +
         recusas_do_estado("cvl:ilegivel") +
         "; }; "
         "echo \"cvl:antes $cvl_a\"; "
         // The first word of each part of the state line is that file's size, "-" when it is not there.
         "cvl_t=; cvl_x=1; for cvl_p in $cvl_a; do "
         "[ \"$cvl_x\" = 0 ] || { cvl_t=\"$cvl_t $cvl_p\"; cvl_x=0; }; [ \"$cvl_p\" != \"|\" ] || cvl_x=1; "
         "done; set -- $cvl_t; " +
         copiar +
         " || { echo cvl:ilegivel; exit 0; }; "
         "cvl_b=$(cvl_estado) || cvl_b=-; "
         "[ \"$cvl_a\" != \"$cvl_b\" ] || { echo cvl:fim; exit 0; }; "
         "cvl_n=$((cvl_n + 1)); [ \"$cvl_n\" -lt " +
         std::to_string(kTentativasDeCopia) +
         " ] || { echo cvl:instavel; exit 0; }; "
         "echo cvl:de-novo; sleep 0.2; done";
}

// What each call may take from the device. A pull streams to disk and is bounded by the sizes its own state
// line gives, so only its silence is; the others by what their answer can hold.
constexpr LimitesDoAdb kLimitesDaLista{.saida = std::size_t{1} << 20, .duracao = std::chrono::seconds(60)};
constexpr LimitesDoAdb kLimitesDoEstado{.saida = std::size_t{64} << 10, .duracao = std::chrono::seconds(60)};
constexpr LimitesDoAdb kLimitesDaListagem{.saida = std::size_t{16} << 20,
                                          .duracao = std::chrono::seconds(60)};
constexpr LimitesDoAdb kLimitesDaVarredura{.saida = std::size_t{64} << 20,
                                           .duracao = std::chrono::minutes(30)};
constexpr LimitesDoAdb kLimitesDaCopia{.saida = std::numeric_limits<std::size_t>::max(),
                                       .duracao = std::chrono::milliseconds(0),
                                       .silencio = std::chrono::seconds(60)};
// A write-back's push says nothing while the file goes, however big, so only its silence is bounded; its
// script answers a few lines, after copying and checking the file on the device.
constexpr LimitesDoAdb kLimitesDoEnvio{.saida = std::size_t{64} << 10,
                                       .duracao = std::chrono::milliseconds(0),
                                       .silencio = std::chrono::minutes(15)};
constexpr LimitesDoAdb kLimitesDaGravacao{.saida = std::size_t{64} << 10,
                                          .duracao = std::chrono::minutes(30)};
// More databases than any device holds; what a scan keeps of them stays small.
constexpr std::size_t kMaisBancosNaVarredura = 10'000;

// A database the device no longer has is named by its path.
Erro com_caminho(Erro erro, const DatabaseRef& referencia) {
  if (erro.code == CodigoDeErro::database_not_found)
    return std::move(erro).com_detalhe("path", referencia.path);
  return erro;
}

// A pull's files as they stream in: each made anew in the fresh folder that `substituir_pasta` hands over
// (never written through a name planted there), under the database's file name and its suffixes.
class ArquivosDaCopia final : public LeitorDaCopia::Destino {
 public:
  ArquivosDaCopia(fs::path pasta, std::string arquivo)
      : pasta_(std::move(pasta)), arquivo_(std::move(arquivo)) {}

  Resultado<void> recomecar() override {
    for (char letra : LeitorDaCopia::kLetras) {
      if (::unlink(caminho(letra).c_str()) != 0 && errno != ENOENT) return std::unexpected(erro_de_io(errno));
    }
    return {};
  }
  Resultado<void> abrir(char letra) override {
    aberto_ =
        Descritor(::open(caminho(letra).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (aberto_.fd() < 0) return std::unexpected(erro_de_io(errno));
    return {};
  }
  Resultado<void> escrever(std::string_view bytes) override {
    if (const std::error_code e = escrever_tudo(aberto_.fd(), bytes)) return std::unexpected(erro_de_io(e));
    return {};
  }
  Resultado<void> fechar() override {
    if (const std::error_code e = aberto_.fechar()) return std::unexpected(erro_de_io(e));
    return {};
  }

 private:
  fs::path caminho(char letra) const {
    const auto i = LeitorDaCopia::kLetras.find(letra);
    return pasta_ / (arquivo_ + std::string(kArquivosDoBanco[i].sufixo));
  }

  const fs::path pasta_;
  const std::string arquivo_;
  Descritor aberto_;
};

// The companions of `caminho` that the listing of its folder shows, as device paths, in the order of the
// suffixes.
std::vector<std::string> companheiros_da_listagem(const std::vector<EntradaDeListagem>& entradas,
                                                  std::string_view caminho) {
  const std::string_view pasta = pasta_de(caminho);
  const std::string nome(nome_do_arquivo(caminho));
  std::vector<std::string> companheiros;
  for (const auto& c : kCompanheiros) {
    for (const auto& entrada : entradas) {
      if (entrada.nome != nome + std::string(c.sufixo)) continue;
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

// Lists the folders of a scan on a few threads at once, in the order they are added, while the scan still
// runs, and hands out each listing when it is ready. Going out of scope stops taking new folders and waits
// for those in flight.
class ListagensEmParalelo {
 public:
  using Listagem = Resultado<std::vector<EntradaDeListagem>>;
  using Listar = std::function<Listagem(const PastaDoAparelho&)>;

  // At most this many `adb` runs at once: enough to hide the round trips, few enough for one device.
  static constexpr std::size_t kEmVoo = 8;

  explicit ListagensEmParalelo(Listar listar) : listar_(std::move(listar)) {}
  ListagensEmParalelo(const ListagensEmParalelo&) = delete;
  ListagensEmParalelo& operator=(const ListagensEmParalelo&) = delete;
  ~ListagensEmParalelo() {
    {
      std::lock_guard guarda(trava_);
      parar_ = true;
    }
    nova_.notify_all();
  }

  // Queues the listing of `pasta`; its index is the number of folders added before it. A thread is added
  // while fewer than `kEmVoo` run and more folders wait than threads are idle.
  void acrescentar(PastaDoAparelho pasta) {
    bool outro_trabalhador = false;
    {
      std::lock_guard guarda(trava_);
      pastas_.push_back(std::move(pasta));
      prontas_.emplace_back();
      outro_trabalhador = pastas_.size() - proxima_ > ociosos_ && trabalhadores_.size() < kEmVoo;
      if (outro_trabalhador) trabalhadores_.emplace_back([this] { trabalhar(); });
    }
    if (!outro_trabalhador) nova_.notify_one();
  }

  // The listing of folder `i`, once it has been read.
  const Listagem& esperar(std::size_t i) {
    std::unique_lock guarda(trava_);
    pronta_.wait(guarda, [&] { return prontas_[i].has_value(); });
    return *prontas_[i];
  }

 private:
  void trabalhar() {
    std::unique_lock guarda(trava_);
    for (;;) {
      ++ociosos_;
      nova_.wait(guarda, [&] { return parar_ || proxima_ < pastas_.size(); });
      --ociosos_;
      if (parar_) return;
      const std::size_t i = proxima_++;
      // The deque keeps its elements in place as it grows.
      const PastaDoAparelho& pasta = pastas_[i];
      guarda.unlock();
      // A listing that panicked counts as a folder that could not be listed; its database still waits for it.
      Listagem listagem = std::vector<EntradaDeListagem>{};
      (void)rodar_protegido([&] { listagem = listar_(pasta); });
      guarda.lock();
      prontas_[i] = std::move(listagem);
      pronta_.notify_all();
    }
  }

  const Listar listar_;
  std::mutex trava_;
  std::condition_variable nova_;
  std::condition_variable pronta_;
  // All guarded by trava_.
  std::deque<PastaDoAparelho> pastas_;
  std::deque<std::optional<Listagem>> prontas_;
  std::size_t proxima_ = 0;
  std::size_t ociosos_ = 0;
  bool parar_ = false;
  std::vector<std::jthread> trabalhadores_;  // last: joined before the rest goes
};

class ProvedorAdb final : public Provedor {
 public:
  explicit ProvedorAdb(std::string caminho_adb) : caminho_adb_(std::move(caminho_adb)) {}

  Resultado<std::vector<Device>> listar() override {
    const std::string saida = CVL_TRY(rodar_adb(caminho_adb_, {"devices", "-l"}, kLimitesDaLista));
    return ler_aparelhos(saida);
  }

  Resultado<std::vector<DatabaseRef>> varrer(std::string_view aparelho,
                                             const ProgressoDeVarredura& progresso) override {
    const std::string id(aparelho);
    // Each folder of a package is listed once, as soon as the search prints its first database, while the
    // search goes on; each database then waits only for its own folder, so the events still go out in order.
    ListagensEmParalelo listagens(
        [&](const PastaDoAparelho& pasta) { return listar_pasta(id, pasta.pacote, pasta.pasta); });
    std::vector<LinhaDeVarredura> achadas;
    std::vector<std::size_t> pasta_do_banco;
    std::map<PastaDoAparelho, std::size_t> vistas;
    CVL_TRY(rodar_adb_por_linhas(caminho_adb_, {"-s", id, "shell", script_de_varredura()},
                                 kLimitesDaVarredura, [&](std::string_view linha) -> Resultado<void> {
                                   auto lida = ler_linha_de_varredura(linha);
                                   if (!lida) return {};
                                   if (achadas.size() == kMaisBancosNaVarredura) {
                                     return std::unexpected(novo_erro(
                                         CodigoDeErro::device_unreachable,
                                         fmt::format("o aparelho listou mais de {} bancos; a varredura parou",
                                                     kMaisBancosNaVarredura)));
                                   }
                                   PastaDoAparelho chave{lida->pacote, std::string(pasta_de(lida->caminho))};
                                   const auto [onde, nova] = vistas.try_emplace(chave, vistas.size());
                                   if (nova) listagens.acrescentar(std::move(chave));
                                   pasta_do_banco.push_back(onde->second);
                                   achadas.push_back(std::move(*lida));
                                   return {};
                                 }));
    const std::uint64_t total = achadas.size();
    if (progresso) progresso(VarreduraIniciada{.databases = total});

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
    const std::string funcoes = CVL_TRY(funcoes_do_banco(referencia.packageId, referencia.path));
    const std::string comando = CVL_TRY(como_aplicativo_em_shell(
        referencia.packageId, "set -f; " + funcoes + "cvl_estado || { " + recusas_do_estado("") + "; }"));
    const std::string saida =
        CVL_TRY(rodar_adb(caminho_adb_, {"-s", referencia.deviceId, "shell", comando}, kLimitesDoEstado));
    CursorDeLinhas cursor(saida);
    const std::string_view linha = proxima_linha_nao_vazia(cursor).value_or("");
    if (auto recusa = recusa_do_aparelho(linha))
      return std::unexpected(com_caminho(std::move(*recusa), referencia));
    return ler_estado_remoto(linha);
  }

  Resultado<CopiaBaixada> baixar(const DatabaseRef& referencia) override {
    const std::string arquivo(nome_do_arquivo(referencia.path));
    const fs::path pasta = pasta_do_aparelho(CVL_TRY(pasta_base()), referencia);
    const std::string comando = CVL_TRY(como_aplicativo_em_shell(
        referencia.packageId, CVL_TRY(script_de_copia(referencia.packageId, referencia.path))));
    // The files land in a fresh folder that takes the working folder's place only once the answer is whole:
    // a device lost halfway, or a kill, leaves the previous copy whole. A companion the device does not have
    // is not in the new folder, so no stale log is read with the new main file.
    EstadoRemoto estado;
    const auto cheia = substituir_pasta(pasta, [&](const fs::path& nova) -> Resultado<void> {
      ArquivosDaCopia arquivos(nova, arquivo);
      LeitorDaCopia leitor(arquivos);
      CVL_TRY(rodar_adb_em_fluxo(caminho_adb_, {"-s", referencia.deviceId, "exec-out", comando},
                                 kLimitesDaCopia,
                                 [&](std::string_view pedaco) { return leitor.ler(pedaco); }));
      estado = CVL_TRY(leitor.terminar());
      return {};
    });
    if (!cheia) return std::unexpected(com_caminho(cheia.error(), referencia));
    return CopiaBaixada{.pasta = pasta.native(), .estado = std::move(estado)};
  }

  Resultado<void> devolver(const DatabaseRef& referencia, std::string_view pasta,
                           const std::optional<EstadoRemoto>& esperado) override {
    const std::string arquivo(nome_do_arquivo(referencia.path));
    fs::path local = fs::path(std::string(pasta)) / arquivo;

    // The engine folds its log into the main file before a write-back; a log still holding pages means
    // the main file alone is not the database.
    struct stat st {};
    if (::stat((local.native() + std::string(kWal.sufixo)).c_str(), &st) == 0 && st.st_size > 0) {
      return std::unexpected(
          novo_erro(CodigoDeErro::permission_denied, "o -wal da pasta de trabalho nao esta vazio"));
    }
    const ResumoDoArquivo resumo = CVL_TRY(resumir_arquivo(local));
    std::string argumento_local = local.native();
    if (argumento_local.starts_with('-')) argumento_local = "./" + argumento_local;

    // The write-backs and undos of one device take turns, across the processes that share these working
    // folders too, so every pushed file of theirs that the device still holds is a leftover.
    const fs::path base = CVL_TRY(pasta_base());
    const std::string chave = "aparelho:" + referencia.deviceId;
    const TravaEntreProcessos trava =
        CVL_TRY(TravaEntreProcessos::travar(base, chave, ModoDaTrava::exclusiva));

    // The pushed file's name is this write's alone: the folders' lock (whose holders may remove it once it
    // is left over), the database, the process and a random part.
    std::array<std::byte, 8> acaso{};
    bytes_aleatorios(acaso);
    std::uint64_t aleatorio = 0;
    for (std::byte b : acaso)
      aleatorio = aleatorio << 8 | std::to_integer<std::uint64_t>(b);
    const std::string dono = fmt::format("cvl_{:016x}_", fnv1a_64(arquivo_da_trava(base, chave).native()));
    const std::string nome = fmt::format("{}{:016x}_{}_{:016x}", dono,
                                         fnv1a_64(identidade_do_banco(referencia)), ::getpid(), aleatorio);
    const std::string temporario = std::string(kPastaTemporariaDoAparelho) + nome;
    const std::string t = CVL_TRY(palavra(temporario));
    const std::string p = CVL_TRY(palavra_de_caminho(referencia.path));
    // The new file is made whole beside the database, under a name of ours, and renamed over it only after
    // the checks, which run in this same script: it is the file this write pushed (its size, and its
    // checksum where the device has a tool for one), no app process may hold the database open (its
    // connection would later write its old log into the new file), and a write-back goes only over the
    // state its copy was pulled from. The companions go first (`kCompanheirosNaOrdemDeRemocao`). Hang-ups
    // are ignored, so a caller that goes away does not cut the script short.
    std::string script =
        "set -f; trap '' HUP PIPE; " + CVL_TRY(funcoes_do_banco(referencia.packageId, referencia.path)) +
        fmt::format(
            // Succeeds when the file $1 has the pushed size and checksum; 127 is a tool the device lacks.
            "cvl_confere() {{ [ \"$(stat -c %s \"$1\")\" = {tamanho} ] || return 1; "
            "cvl_c=$(sha256sum < \"$1\" 2>/dev/null); cvl_r=$?; cvl_e={sha256}; "
            "if [ \"$cvl_r\" -eq 127 ]; then cvl_c=$(md5sum < \"$1\" 2>/dev/null); cvl_r=$?; cvl_e={md5}; "
            "fi; "
            "[ \"$cvl_r\" -eq 127 ] || {{ [ \"$cvl_r\" -eq 0 ] && [ \"${{cvl_c%% *}}\" = \"$cvl_e\" ]; }}; "
            "}}; "
            "cvl_banco || {{ {recusas}; }}; "
            "cvl_novo={p}.cvl-novo.$$; trap 'rm -f \"$cvl_novo\"' EXIT; "
            "cat {t} > \"$cvl_novo\" || exit 1; "
            "cvl_confere \"$cvl_novo\" || {{ echo cvl:outro; exit 0; }}; "
            "if [ -e {p} ]; then cvl_modo=$(stat -c %a {p}) && chmod \"$cvl_modo\" \"$cvl_novo\" || exit 1; "
            "fi; "
            "cvl_vivo; case $? in 0) echo cvl:vivo; exit 0 ;; 1) ;; *) echo cvl:sem-processos; exit 0 ;; "
            "esac; ",
            fmt::arg("tamanho", resumo.tamanho), fmt::arg("sha256", resumo.sha256),
            fmt::arg("md5", resumo.md5), fmt::arg("p", p), fmt::arg("t", t),
            fmt::arg("recusas", recusas_do_estado("")));
    if (esperado) {
      script += "cvl_agora=$(cvl_estado) || { " + recusas_do_estado("") +
                "; }; [ \"$cvl_agora\" = " + CVL_TRY(palavra(esperado->assinatura)) +
                " ] || { echo cvl:mudou; exit 0; }; ";
    }
    for (const auto& c : kCompanheirosNaOrdemDeRemocao) {
      script +=
          "rm -f " + CVL_TRY(palavra_de_caminho(referencia.path + std::string(c.sufixo))) + " || exit 1; ";
    }
    script += "mv -f \"$cvl_novo\" " + p + " || exit 1; echo cvl:feito";
    // push keeps the local file's mode: the device's shell, which owns the pushed file, lets the
    // application's user read it, and removes it whatever the script gave.
    const std::string comando = "trap '' HUP PIPE; " + remover_sobras(dono, nome) + "chmod 644 " + t +
                                " && " + CVL_TRY(como_aplicativo_em_shell(referencia.packageId, script)) +
                                "; s=$?; rm -f " + t + " || s=1; exit $s";

    const std::string& id = referencia.deviceId;
    CVL_TRY(rodar_adb(caminho_adb_, {"-s", id, "push", argumento_local, temporario}, kLimitesDoEnvio));
    auto saida = rodar_adb(caminho_adb_, {"-s", id, "shell", comando}, kLimitesDaGravacao);
    if (!saida && (saida.error().code == CodigoDeErro::device_unreachable ||
                   saida.error().code == CodigoDeErro::timeout)) {
      // The script may have run to its end before adb went or was ended, and it ignores hang-ups: an
      // assistant told its write failed may run it again, so the answer says what is known.
      std::string mensagem =
          "a gravacao pode ter chegado ao aparelho; a proxima leitura mostra o que ele guarda";
      if (!saida.error().mensagem().empty()) mensagem += fmt::format(" ({})", saida.error().mensagem());
      return std::unexpected(com_detalhe(std::move(saida.error()), "message", std::move(mensagem)));
    }
    if (!saida) return std::unexpected(std::move(saida.error()));
    CursorDeLinhas linhas(*saida);
    while (const auto linha = proxima_linha_nao_vazia(linhas)) {
      if (auto recusa = recusa_do_aparelho(*linha))
        return std::unexpected(com_caminho(std::move(*recusa), referencia));
    }
    const auto disse = [&](std::string_view marca) { return saida->find(marca) != std::string::npos; };
    if (disse("cvl:outro")) {
      return std::unexpected(
          novo_erro(CodigoDeErro::device_unreachable,
                    "o arquivo enviado ao aparelho nao confere com a copia local; nada foi "
                    "gravado"));
    }
    if (disse("cvl:vivo")) {
      return std::unexpected(novo_erro(CodigoDeErro::database_locked,
                                       "o aplicativo esta em execucao no aparelho; pare o aplicativo no "
                                       "aparelho primeiro"));
    }
    if (disse("cvl:sem-processos")) {
      return std::unexpected(
          novo_erro(CodigoDeErro::database_locked,
                    "a lista de processos do aparelho nao pode ser lida; nada foi gravado"));
    }
    if (disse("cvl:mudou")) {
      return std::unexpected(novo_erro(CodigoDeErro::database_locked,
                                       "o banco mudou no aparelho desde a copia; recarregue o banco"));
    }
    if (!disse("cvl:feito")) {
      return std::unexpected(
          novo_erro(CodigoDeErro::device_unreachable, "o aparelho nao confirmou a gravacao do banco"));
    }
    return {};
  }

 private:
  // The `ls -l` listing of one folder of the package's data, read as the application's user.
  Resultado<std::vector<EntradaDeListagem>> listar_pasta(const std::string& aparelho, std::string_view pacote,
                                                         std::string_view pasta) {
    const std::string comando =
        "run-as " + CVL_TRY(palavra(pacote)) + " ls -l " + CVL_TRY(palavra_de_caminho(pasta));
    const std::string saida =
        CVL_TRY(rodar_adb(caminho_adb_, {"-s", aparelho, "shell", comando}, kLimitesDaListagem));
    return ler_listagem(saida);
  }

  const std::string caminho_adb_;
};

}  // namespace

std::unique_ptr<Provedor> novo_provedor_adb(std::string caminho_adb) {
  return std::make_unique<ProvedorAdb>(std::move(caminho_adb));
}

}  // namespace cvl::device
