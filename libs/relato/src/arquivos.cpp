// The queue's file work and the guard of its locks.
#include "arquivos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "cvl/core/arquivo.hpp"

namespace cvl::relato::interno {
namespace {

std::error_code erro_do_sistema() {
  return {errno, std::generic_category()};
}

// The locks this thread holds now, by address. A thread holds at most the two of one queue.
thread_local std::array<const void*, 4> segurados{};

bool segura(const void* chave) {
  return std::find(segurados.begin(), segurados.end(), chave) != segurados.end();
}

}  // namespace

std::error_code acrescentar(const std::filesystem::path& arquivo, std::string_view texto) {
  // A FIFO in the queue's place would take the text and lose it, or hold the caller (a panic) for ever.
  // O_NOFOLLOW: a link planted in the queue's place would send the line into another file, or create one
  // in another folder.
  auto aberto = abrir_arquivo_comum(arquivo, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
  if (!aberto) return aberto.error();
  Descritor& d = *aberto;
  struct stat info {};
  if (::fstat(d.fd(), &info) != 0) return erro_do_sistema();
  if (info.st_size > 0) {
    char ultimo = '\n';
    ssize_t n = ::pread(d.fd(), &ultimo, 1, info.st_size - 1);
    if (n < 0) return erro_do_sistema();
    if (n == 1 && ultimo != '\n') {
      if (auto e = escrever_tudo(d.fd(), "\n")) return e;
    }
  }
  if (auto e = escrever_tudo(d.fd(), texto)) return e;
  return d.fechar();
}

std::error_code limitar(const std::filesystem::path& arquivo, std::vector<Relato>& lidos) {
  if (lidos.size() <= kMaximoDeRelatos) return {};
  lidos.erase(lidos.begin(), lidos.end() - static_cast<std::ptrdiff_t>(kMaximoDeRelatos));
  std::string texto;
  for (const auto& r : lidos)
    texto += linha_de(r) + "\n";
  return substituir_atomicamente(arquivo, texto);
}

Segurando::Segurando(const void* chave, std::optional<Trava<std::monostate>::Guarda> trava,
                     std::optional<Trava<std::optional<EmissorDeAviso>>::Guarda> aviso)
    : chave_(chave), trava_(std::move(trava)), aviso_(std::move(aviso)) {
  auto livre = std::find(segurados.begin(), segurados.end(), nullptr);
  if (livre != segurados.end()) *livre = chave_;
}

Segurando::Segurando(Segurando&& outro) noexcept
    : chave_(std::exchange(outro.chave_, nullptr)),
      trava_(std::move(outro.trava_)),
      aviso_(std::move(outro.aviso_)),
      entre_processos_(std::move(outro.entre_processos_)) {
  outro.trava_.reset();
  outro.aviso_.reset();
}

Segurando::~Segurando() {
  if (chave_ == nullptr) return;
  auto meu = std::find(segurados.begin(), segurados.end(), chave_);
  if (meu != segurados.end()) *meu = nullptr;
}

Resultado<Segurando> Segurando::trava(FilaDeRelatos& fila) {
  if (segura(&fila.trava)) {
    return std::unexpected(erro_de_io(std::make_error_code(std::errc::resource_deadlock_would_occur)));
  }
  Segurando segurando(&fila.trava, fila.trava.travar_mesmo_envenenada(), std::nullopt);
  segurando.entre_processos_ =
      CVL_TRY(TravaEntreProcessos::travar(fila.arquivo_da_trava, ModoDaTrava::exclusiva));
  return segurando;
}

std::optional<Segurando> Segurando::aviso(FilaDeRelatos& fila) {
  if (segura(&fila.aviso)) return std::nullopt;
  return Segurando(&fila.aviso, std::nullopt, fila.aviso.travar_mesmo_envenenada());
}

}  // namespace cvl::relato::interno
