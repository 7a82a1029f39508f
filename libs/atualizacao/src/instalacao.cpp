// The atomic replacement of an executable through a private temporary file beside it.
#include "instalacao.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::atualizacao {
namespace fs = std::filesystem;
namespace {

std::unexpected<Erro> falha_do_sistema(std::string_view o_que, int numero = errno,
                                       std::source_location onde = std::source_location::current()) {
  return falha(std::string(o_que) + ": " + texto_de_erro_do_sistema(numero), onde);
}

// Removes the temporary file unless it was renamed into place; closes it in any case.
class Provisorio {
 public:
  Provisorio() = default;
  Provisorio(const Provisorio&) = delete;
  Provisorio& operator=(const Provisorio&) = delete;
  ~Provisorio() {
    fd = Descritor();
    if (!caminho.empty() && !entregue) ::unlink(caminho.c_str());
  }
  Descritor fd;
  std::string caminho;
  bool entregue = false;
};

Resultado<std::array<std::uint8_t, kTamanhoDoResumo>> resumo_do_arquivo(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return falha_do_sistema("falha ao reler o pacote gravado");
  Resumo resumo;
  std::vector<std::uint8_t> bloco(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, bloco.data(), bloco.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falha_do_sistema("falha ao reler o pacote gravado");
    if (n == 0) break;
    resumo.acrescentar(std::span(bloco.data(), static_cast<std::size_t>(n)));
  }
  return resumo.concluir();
}

// Is `nome` a temporary file name that an install of `executavel` makes (mkstemp's six characters after it)?
bool eh_provisorio_de(std::string_view nome, const std::string& prefixo) {
  if (!nome.starts_with(prefixo) || nome.size() != prefixo.size() + 6) return false;
  for (const char c : nome.substr(prefixo.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Removes the temporary files that installs killed before their end left in `pasta`: only regular files of
// ours with our names, and never one that a running install holds (each holds its file's lock from its
// creation to its end, see `criar_provisorio`). Failures leave the file where it is.
void remover_provisorios_abandonados(const fs::path& pasta, const std::string& prefixo) {
  std::error_code ec;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (!eh_provisorio_de(nome, prefixo)) continue;
    const std::string caminho = it->path().string();
    struct stat visto {};
    if (::lstat(caminho.c_str(), &visto) != 0 || !S_ISREG(visto.st_mode) || visto.st_uid != ::geteuid()) {
      continue;
    }
    const Descritor d(::open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = d.fd();
    if (fd < 0) continue;
    struct stat aberto {};
    // Removed while this lock is held, so an install that takes its own lock afterwards sees it gone.
    if (::fstat(fd, &aberto) == 0 && aberto.st_dev == visto.st_dev && aberto.st_ino == visto.st_ino &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat agora {};
      if (::lstat(caminho.c_str(), &agora) == 0 && agora.st_dev == aberto.st_dev &&
          agora.st_ino == aberto.st_ino) {
        ::unlink(caminho.c_str());
      }
    }
  }
}

// Creates the temporary file from `modelo` and holds its lock until it is closed. A cleaner of another
// process may have taken the fresh file for a leftover before the lock was ours: it is then made again.
Resultado<void> criar_provisorio(Provisorio& provisorio, const std::string& modelo) {
  for (int tentativa = 0; tentativa < 8; ++tentativa) {
    std::string nome = modelo;
    Descritor criado(::mkostemp(nome.data(), O_CLOEXEC));
    const int fd = criado.fd();
    if (fd < 0) return falha_do_sistema("falha ao criar o arquivo temporario da atualizacao");
    if (::flock(fd, LOCK_EX) != 0) {
      const int numero = errno;
      criado = Descritor();
      ::unlink(nome.c_str());
      return falha_do_sistema("falha ao criar o arquivo temporario da atualizacao", numero);
    }
    struct stat aberto {};
    struct stat nomeado {};
    if (::fstat(fd, &aberto) == 0 && ::lstat(nome.c_str(), &nomeado) == 0 &&
        aberto.st_dev == nomeado.st_dev && aberto.st_ino == nomeado.st_ino) {
      provisorio.fd = std::move(criado);
      provisorio.caminho = std::move(nome);
      return {};
    }
  }
  return falha("falha ao criar o arquivo temporario da atualizacao: removido por outro processo");
}

}  // namespace

Resultado<void> ArquivoProvisorio::escrever(std::span<const std::uint8_t> bytes) {
  if (const std::error_code e = escrever_tudo(fd_, bytes)) {
    return falha_do_sistema("falha ao gravar o pacote de atualizacao", e.value());
  }
  return {};
}

Resultado<void> substituir_executavel(
    const fs::path& alvo, const std::function<Resultado<Resumo>(ArquivoProvisorio&)>& preencher,
    const std::function<Resultado<void>(std::span<const std::uint8_t, kTamanhoDoResumo>)>& conferir) {
  std::error_code ec;
  const fs::path real = fs::canonical(alvo, ec);
  if (ec) return falha("o executavel a substituir nao existe: " + alvo.string());
  struct stat antigo {};
  if (::stat(real.c_str(), &antigo) != 0)
    return falha_do_sistema("o executavel a substituir nao pode ser lido");
  if (!S_ISREG(antigo.st_mode)) return falha("o executavel a substituir nao e um arquivo: " + real.string());

  const std::string prefixo = "." + real.filename().string() + ".atualizacao-";
  remover_provisorios_abandonados(real.parent_path(), prefixo);
  Provisorio provisorio;
  if (auto criado = criar_provisorio(provisorio, (real.parent_path() / (prefixo + "XXXXXX")).string());
      !criado) {
    return criado;
  }

  ArquivoProvisorio arquivo(provisorio.fd.fd());
  auto resumo = preencher(arquivo);
  if (!resumo) return std::unexpected(std::move(resumo).error());
  const auto esperado = resumo->concluir();
  if (auto conferido = conferir(esperado); !conferido) return conferido;
  if (::fsync(provisorio.fd.fd()) != 0) return falha_do_sistema("falha ao gravar o pacote de atualizacao");
  auto relido = resumo_do_arquivo(provisorio.fd.fd());
  if (!relido) return std::unexpected(std::move(relido).error());
  if (*relido != esperado) return falha("o pacote gravado nao confere com o pacote verificado");
  if (::fchmod(provisorio.fd.fd(), antigo.st_mode & 07777) != 0) {
    return falha_do_sistema("falha ao dar ao pacote o modo do executavel");
  }
  if (const std::error_code e = provisorio.fd.fechar()) {
    return falha_do_sistema("falha ao gravar o pacote de atualizacao", e.value());
  }
  if (::rename(provisorio.caminho.c_str(), real.c_str()) != 0) {
    return falha_do_sistema("falha ao substituir o executavel");
  }
  provisorio.entregue = true;
  // The rename is durable once the folder is synced; a failure here changes nothing already done.
  sincronizar_pasta(real.parent_path());
  return {};
}

}  // namespace cvl::atualizacao
