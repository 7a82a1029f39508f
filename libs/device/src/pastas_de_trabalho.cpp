// The names of the working-folder layout, the check of a reference, and the folder replaced whole.
#include "cvl/device/pastas_de_trabalho.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "cvl/core/aleatorio.hpp"
#include "cvl/core/arquivo.hpp"
#include "cvl/core/companheiros.hpp"
#include "cvl/core/fnv.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/saida_do_adb.hpp"
#include "pastas_internas.hpp"

namespace cvl::device {

namespace fs = std::filesystem;

namespace {

// The final path of an existing file; the path as given when it cannot be had.
std::string canonico(const fs::path& caminho) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(caminho.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : caminho.native();
}

// The folders whose removal this process has taken on, removed one after another by one thread of its own, so
// that the unlinking of a large old copy (the kernel frees its blocks and its cached pages then) is not on
// the road of the call that replaced it. Each was first renamed into the bin, out of every working folder's
// way. At the process's exit the thread ends once the queue is empty.
class Lixeira {
 public:
  static Lixeira& do_processo() {
    static Lixeira lixeira;
    return lixeira;
  }
  Lixeira(const Lixeira&) = delete;
  Lixeira& operator=(const Lixeira&) = delete;
  ~Lixeira() {
    {
      std::lock_guard trava(mutex_);
      fim_ = true;
    }
    mudou_.notify_all();
    if (trabalho_.joinable()) trabalho_.join();
  }

  void remover(fs::path pasta) {
    {
      std::lock_guard trava(mutex_);
      if (!tomadas_.insert(pasta.native()).second) return;
      fila_.push_back(std::move(pasta));
      if (!trabalho_.joinable()) trabalho_ = std::thread([this] { trabalhar(); });
    }
    mudou_.notify_all();
  }

  void esperar() {
    std::unique_lock trava(mutex_);
    mudou_.wait(trava, [&] { return tomadas_.empty(); });
  }

 private:
  Lixeira() = default;

  void trabalhar() {
    std::unique_lock trava(mutex_);
    for (;;) {
      mudou_.wait(trava, [&] { return fim_ || !fila_.empty(); });
      if (fila_.empty()) return;
      const fs::path pasta = std::move(fila_.front());
      fila_.pop_front();
      trava.unlock();
      std::error_code erro;
      fs::remove_all(pasta, erro);  // what stays is taken up again by a later sweep
      trava.lock();
      tomadas_.erase(pasta.native());
      mudou_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable mudou_;
  std::deque<fs::path> fila_;
  // Queued or being removed.
  std::set<std::string> tomadas_;
  bool fim_ = false;
  std::thread trabalho_;
};

// A bin's entry is "<pid>-<n>": the process that put it there, and its count. One of a process that is gone
// (killed before its thread got to it) is removed by the next process that uses the bin.
void varrer_lixeira(const fs::path& lixeira) {
  std::error_code erro;
  for (fs::directory_iterator it(lixeira, erro), fim; !erro && it != fim; it.increment(erro)) {
    const std::string nome = it->path().filename().native();
    pid_t pid = 0;
    const auto [resto, falha] = std::from_chars(nome.data(), nome.data() + nome.size(), pid);
    if (falha != std::errc() || resto == nome.data() + nome.size() || *resto != '-' || pid <= 0) continue;
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))
      Lixeira::do_processo().remover(it->path());
  }
}

// Gives the old contents at `velha` to this process's bin in `lixeira`, or removes them now when they cannot
// be moved there.
void jogar_fora(const fs::path& velha, const fs::path& lixeira) {
  static std::atomic<std::uint64_t> jogadas{0};
  if (!criar_pastas(lixeira)) {
    varrer_lixeira(lixeira);
    const fs::path destino = lixeira / fmt::format("{}-{}", ::getpid(), jogadas.fetch_add(1));
    if (::rename(velha.c_str(), destino.c_str()) == 0) {
      Lixeira::do_processo().remover(destino);
      return;
    }
  }
  std::error_code erro;
  fs::remove_all(velha, erro);
}

}  // namespace

void esvaziar_lixeira() {
  Lixeira::do_processo().esperar();
}

Resultado<void> exigir_componente(std::string_view nome) {
  if (nome.empty() || nome.size() > kMaiorComponente || nome == "." || nome == ".." ||
      nome.find('/') != std::string_view::npos || nome.find('\0') != std::string_view::npos) {
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument, "nome impossivel como pasta: " + utf8_com_perdas(nome)));
  }
  return {};
}

namespace {

// A folder name too long for one component keeps its first bytes and ends in "%-" and this many hexadecimal
// digits of the exact path's hash.
constexpr std::size_t kDigitosDoResumo = 16;

// The path as one folder name, injective: "/" as "_", and the two bytes that this would make ambiguous
// escaped, "_" as "%5F" and "%" as "%25" ("databases/a_b.db" is "databases_a%5Fb.db", "databases/a/b.db"
// is "databases_a_b.db"). A name longer than one component may be is cut where no escape or UTF-8
// character is split and ends in "%-" and the path's hash: no short name holds "%-", so only two long paths
// whose hashes collide could meet.
std::string caminho_como_nome(std::string_view caminho) {
  std::string nome;
  nome.reserve(caminho.size());
  std::size_t corte = 0;  // the longest prefix that leaves room for the hash and ends at a whole character
  constexpr std::size_t kCabe = kMaiorComponente - 2 - kDigitosDoResumo;
  for (unsigned char c : caminho) {
    if ((c & 0xC0) != 0x80 && nome.size() <= kCabe) corte = nome.size();
    switch (c) {
      case '/':
        nome += '_';
        break;
      case '_':
        nome += "%5F";
        break;
      case '%':
        nome += "%25";
        break;
      default:
        nome += static_cast<char>(c);
    }
  }
  if (nome.size() <= kCabe) corte = nome.size();
  if (nome.size() <= kMaiorComponente) return nome;
  nome.resize(corte);
  return nome + fmt::format("%-{:016x}", fnv1a_64(caminho));
}

}  // namespace

Resultado<std::string> nome_da_pasta_do_caminho(std::string_view caminho) {
  std::string nome = caminho_como_nome(caminho);
  CVL_TRY(exigir_componente(nome));
  return nome;
}

namespace {

Erro referencia_invalida(std::string_view campo, std::string mensagem,
                         std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::invalid_argument, onde)
      .com_detalhe("campo", std::string(campo))
      .com_detalhe("message", std::move(mensagem));
}

}  // namespace

Resultado<void> validar_referencia(const DatabaseRef& referencia) {
  if (referencia.eh_local()) {
    if (referencia.path.empty() || referencia.path.find('\0') != std::string::npos) {
      return std::unexpected(referencia_invalida("path", "caminho de arquivo invalido"));
    }
    return {};
  }
  if (!exigir_componente(referencia.deviceId)) {
    return std::unexpected(referencia_invalida("deviceId", "identificador de aparelho invalido"));
  }
  if (auto pacote = validar_pacote(referencia.packageId);
      !pacote || *pacote != referencia.packageId || !exigir_componente(referencia.packageId)) {
    return std::unexpected(
        referencia_invalida("packageId", "nome de pacote invalido: " + referencia.packageId));
  }
  if (!nome_da_pasta_do_caminho(referencia.path) || !exigir_componente(nome_do_arquivo(referencia.path))) {
    return std::unexpected(referencia_invalida("path", "caminho de banco invalido"));
  }
  for (const auto& companheiro : referencia.sidecars) {
    bool conhecido = false;
    for (const auto& c : kCompanheiros) {
      conhecido = conhecido || companheiro == referencia.path + std::string(c.sufixo);
    }
    if (!conhecido) {
      return std::unexpected(referencia_invalida("sidecars", "arquivo companheiro invalido: " + companheiro));
    }
  }
  return {};
}

Resultado<fs::path> pasta_base() {
  if (auto cache = pasta_de_cache()) return *cache;
  auto temporaria = pasta_temporaria_privada();
  if (!temporaria) return std::unexpected(erro_de_io(temporaria.error()));
  return *temporaria;
}

fs::path pasta_da_copia_local(const fs::path& caminho, const fs::path& base) {
  return base / "corvalen" / "local" / fmt::format("{:016x}", fnv1a_64(canonico(caminho)));
}

fs::path registro_da_copia_local(const fs::path& pasta) {
  return pasta.native() + "%copia";
}

std::optional<fs::path> contagens_da_copia(const fs::path& principal) {
  const auto base = pasta_base();
  if (!base) return std::nullopt;
  const fs::path pasta = principal.parent_path();
  const fs::path raiz = *base / "corvalen";
  // Below the working folders' root, at least two levels down (a local copy's folder is
  // corvalen/local/<name>).
  const auto [fim, _] = std::ranges::mismatch(raiz, pasta);
  if (fim != raiz.end() ||
      std::distance(raiz.begin(), raiz.end()) + 2 > std::distance(pasta.begin(), pasta.end()))
    return std::nullopt;
  return pasta.native() + "%contagens";
}

Resultado<void> substituir_pasta(const fs::path& pasta, const EncherPasta& encher,
                                 const std::optional<fs::path>& lixeira) {
  // No folder name of ours holds "%n": a name made from a path escapes "%" (see `caminho_como_nome`).
  const fs::path nova = pasta.native() + "%nova";

  // Left by a run that was killed: nobody uses it (the caller holds the folder's lock).
  std::error_code erro;
  fs::remove_all(nova, erro);
  if (erro && erro != std::errc::no_such_file_or_directory) return std::unexpected(erro_de_io(erro));
  if (auto e = criar_pastas(pasta.parent_path())) return std::unexpected(erro_de_io(e));
  // Made here and now, so whatever the files are written through is ours.
  if (::mkdir(nova.c_str(), 0700) != 0) return std::unexpected(erro_de_io(errno));
  if (auto cheia = encher(nova); !cheia) {
    fs::remove_all(nova, erro);
    return std::unexpected(std::move(cheia).error());
  }
  // The new folder and the old one trade places; the old one's files are then only unlinked, so a process
  // that still has them open keeps reading what it had.
  if (::renameat2(AT_FDCWD, nova.c_str(), AT_FDCWD, pasta.c_str(), RENAME_EXCHANGE) != 0) {
    int falha = errno;
    if (falha == EINVAL) {  // a file system that cannot trade places: the old one goes first
      fs::remove_all(pasta, erro);
      falha = ENOENT;
    }
    if (falha == ENOENT) falha = ::rename(nova.c_str(), pasta.c_str()) == 0 ? 0 : errno;
    if (falha != 0) {
      fs::remove_all(nova, erro);
      return std::unexpected(erro_de_io(falha));
    }
  }
  if (lixeira) {
    jogar_fora(nova, *lixeira);
  } else {
    fs::remove_all(nova, erro);
  }
  return {};
}

fs::path lixeira_local(const fs::path& base) {
  return base / "corvalen" / "local%lixo";
}

Resultado<std::string> refazer_copia_local(const fs::path& caminho, const fs::path& base,
                                           const EncherPasta& encher) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(novo_erro(CodigoDeErro::database_not_found).com_detalhe("path", caminho.native()));
  }
  const fs::path pasta = pasta_da_copia_local(caminho, base);
  CVL_TRY(substituir_pasta(pasta, encher, lixeira_local(base)));
  return pasta.native();
}

Resultado<std::string> copiar_local(const fs::path& caminho, const fs::path& base) {
  const std::string arquivo = caminho.filename().native();
  const fs::path pai = caminho.parent_path();
  return refazer_copia_local(caminho, base, [&](const fs::path& pasta) -> Resultado<void> {
    for (std::string_view sufixo : {kPrincipal.sufixo, kWal.sufixo, kJournal.sufixo}) {
      const std::string nome = arquivo + std::string(sufixo);
      const fs::path fonte = pai / nome;
      std::error_code erro;
      if (!fs::is_regular_file(fonte, erro)) continue;
      // Through a descriptor that never waits: a FIFO put in the file's place since the look is refused.
      if (auto e = copiar_arquivo_comum(fonte, pasta / nome)) return std::unexpected(erro_de_io(e));
    }
    return {};
  });
}

namespace {

// What a database is, whichever reference names it: its device, its package and its exact path. A local file
// is always "local/local.arquivo", whatever package its reference carries (nobody checks that one), and its
// canonical path.
struct Identidade {
  std::string aparelho;
  std::string pacote;
  std::string caminho;
};

Identidade identidade(const DatabaseRef& referencia) {
  if (referencia.eh_local()) {
    return {std::string(kAparelhoLocal), std::string(kPacoteLocal), canonico(referencia.path)};
  }
  return {referencia.deviceId, referencia.packageId, referencia.path};
}

// "<device>/<package>/<path as one folder name>": where a database's folders sit below their area.
fs::path pasta_relativa(const Identidade& id) {
  return fs::path(id.aparelho) / id.pacote / caminho_como_nome(id.caminho);
}

}  // namespace

std::string identidade_do_banco(const DatabaseRef& referencia) {
  const Identidade id = identidade(referencia);
  return id.aparelho + "/" + id.pacote + "/" + id.caminho;
}

fs::path pasta_do_aparelho(const fs::path& base, const DatabaseRef& referencia) {
  return base / "corvalen" / pasta_relativa(identidade(referencia));
}

// A folder's own name escapes every "%" (`caminho_como_nome`), so no other folder is named so.
fs::path registro_do_aparelho(const fs::path& base, const DatabaseRef& referencia) {
  return pasta_do_aparelho(base, referencia).native() + "%estado";
}

Resultado<fs::path> pasta_do_retrato(const fs::path& base, std::string_view sessao,
                                     const DatabaseRef& referencia) {
  CVL_TRY(exigir_componente(sessao));
  const Identidade id = identidade(referencia);
  CVL_TRY(nome_da_pasta_do_caminho(id.caminho));
  return base / "antes-do-agente" / std::string(sessao) / pasta_relativa(id);
}

fs::path retrato_em_preparo(const fs::path& retrato) {
  return retrato.parent_path() / (".parcial-" + uuid_v4());
}

fs::path envio_do_retrato(const fs::path& retrato) {
  return retrato.parent_path() / (".restaurar-" + uuid_v4());
}

}  // namespace cvl::device
