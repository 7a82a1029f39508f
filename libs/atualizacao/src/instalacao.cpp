#include "instalacao.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "cvl/core/texto.hpp"

namespace cvl::atualizacao {
namespace fs = std::filesystem;
namespace {

std::unexpected<Falha> falha_do_sistema(std::string_view o_que, int numero = errno) {
  return falha(std::string(o_que) + ": " + texto_de_erro_do_sistema(numero));
}

// Removes the temporary file unless it was renamed into place; closes it in any case.
class Provisorio {
 public:
  Provisorio() = default;
  Provisorio(const Provisorio&) = delete;
  Provisorio& operator=(const Provisorio&) = delete;
  ~Provisorio() {
    if (fd >= 0) ::close(fd);
    if (!caminho.empty() && !entregue) ::unlink(caminho.c_str());
  }
  int fd = -1;
  std::string caminho;
  bool entregue = false;
};

Tentativa<std::array<std::uint8_t, kTamanhoDoResumo>> resumo_do_arquivo(int fd) {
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

}  // namespace

Tentativa<void> ArquivoProvisorio::escrever(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return falha_do_sistema("falha ao gravar o pacote de atualizacao");
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Tentativa<void> substituir_executavel(
    const fs::path& alvo, const std::function<Tentativa<Resumo>(ArquivoProvisorio&)>& preencher,
    const std::function<Tentativa<void>(std::span<const std::uint8_t, kTamanhoDoResumo>)>& conferir) {
  std::error_code ec;
  const fs::path real = fs::canonical(alvo, ec);
  if (ec) return falha("o executavel a substituir nao existe: " + alvo.string());
  struct stat antigo {};
  if (::stat(real.c_str(), &antigo) != 0)
    return falha_do_sistema("o executavel a substituir nao pode ser lido");
  if (!S_ISREG(antigo.st_mode)) return falha("o executavel a substituir nao e um arquivo: " + real.string());

  Provisorio provisorio;
  std::string modelo =
      (real.parent_path() / ("." + real.filename().string() + ".atualizacao-XXXXXX")).string();
  provisorio.fd = ::mkostemp(modelo.data(), O_CLOEXEC);
  if (provisorio.fd < 0) return falha_do_sistema("falha ao criar o arquivo temporario da atualizacao");
  provisorio.caminho = modelo;

  ArquivoProvisorio arquivo(provisorio.fd);
  auto resumo = preencher(arquivo);
  if (!resumo) return std::unexpected(std::move(resumo).error());
  const auto esperado = resumo->concluir();
  if (auto conferido = conferir(esperado); !conferido) return conferido;
  if (::fsync(provisorio.fd) != 0) return falha_do_sistema("falha ao gravar o pacote de atualizacao");
  auto relido = resumo_do_arquivo(provisorio.fd);
  if (!relido) return std::unexpected(std::move(relido).error());
  if (*relido != esperado) return falha("o pacote gravado nao confere com o pacote verificado");
  if (::fchmod(provisorio.fd, antigo.st_mode & 07777) != 0) {
    return falha_do_sistema("falha ao dar ao pacote o modo do executavel");
  }
  const int fd = provisorio.fd;
  provisorio.fd = -1;
  if (::close(fd) != 0) return falha_do_sistema("falha ao gravar o pacote de atualizacao");
  if (::rename(provisorio.caminho.c_str(), real.c_str()) != 0) {
    return falha_do_sistema("falha ao substituir o executavel");
  }
  provisorio.entregue = true;
  // The rename is durable once the folder is synced; a failure here changes nothing already done.
  if (int pasta = ::open(real.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); pasta >= 0) {
    ::fsync(pasta);
    ::close(pasta);
  }
  return {};
}

}  // namespace cvl::atualizacao
