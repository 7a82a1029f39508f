// The lookup of an assistant's program and the run of its short commands to their end.
#include "cvl/ai/executor.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "cvl/core/pastas.hpp"
#include "cvl/core/processo.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::ai {
namespace {

bool eh_executavel(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(caminho.c_str(), X_OK) == 0;
}

Erro falha_de(const std::string& programa, const FalhaDeProcesso& falha,
              std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::assistant_failed, onde)
      .com_detalhe("message", fmt::format("{}: {}", programa, falha.texto()));
}

int codigo_de(const Termino& termino) {
  return termino.sinal != 0 ? 128 + termino.sinal : termino.codigo;
}

using Relogio = std::chrono::steady_clock;

// Milliseconds left until `fim` for poll(2): -1 without a limit.
int restante(std::optional<Relogio::time_point> fim) {
  if (!fim) return -1;
  const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(*fim - Relogio::now()).count();
  return falta <= 0 ? 0 : static_cast<int>(std::min<long long>(falta, 60'000));
}

}  // namespace

std::optional<std::string> localizar_executavel(std::string_view nome) {
  if (nome.empty() || nome.find('\0') != std::string_view::npos) return std::nullopt;
  if (nome.front() == '/') {
    std::string caminho(nome);
    if (eh_executavel(caminho)) return caminho;
    return std::nullopt;
  }
  if (nome.find('/') != std::string_view::npos) return std::nullopt;
  if (auto casa = pasta_pessoal()) {
    const std::string local = (*casa / ".local" / "bin" / nome).string();
    if (eh_executavel(local)) return local;
  }
  auto no_path = localizar_programa(nome);
  if (no_path) return *no_path;
  return std::nullopt;
}

Resultado<void> exigir_pasta_segura(const std::string& programa) {
  std::vector<std::filesystem::path> pastas{std::filesystem::path(programa).parent_path()};
  std::error_code e;
  const auto real = std::filesystem::canonical(programa, e);
  if (e) {
    return std::unexpected(novo_erro(CodigoDeErro::assistant_failed)
                               .com_detalhe("message", fmt::format("{}: {}", programa, e.message())));
  }
  if (real.parent_path() != pastas.front()) pastas.push_back(real.parent_path());
  for (const auto& pasta : pastas) {
    struct stat st {};
    const bool dono_confiavel =
        ::stat(pasta.c_str(), &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid());
    if (!dono_confiavel || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return std::unexpected(
          novo_erro(CodigoDeErro::assistant_failed)
              .com_detalhe("message", fmt::format("o programa {} esta numa pasta que outros "
                                                  "podem alterar: {}",
                                                  programa, pasta.string())));
    }
  }
  return {};
}

Resultado<std::string> programa_do_assistente(std::string_view comando) {
  auto programa = localizar_executavel(comando);
  if (!programa) {
    return std::unexpected(
        novo_erro(CodigoDeErro::assistant_failed).com_detalhe("assistente", std::string(comando)));
  }
  CVL_TRY(exigir_pasta_segura(*programa));
  return std::move(*programa);
}

Resultado<SaidaCurta> executar_e_esperar(const std::string& programa, const std::vector<std::string>& args,
                                         std::optional<std::chrono::milliseconds> limite) {
  std::optional<Relogio::time_point> fim;
  if (limite) fim = Relogio::now() + *limite;
  auto processo = Processo::iniciar(programa, args);
  if (!processo) return std::unexpected(falha_de(programa, processo.error()));

  SaidaCurta resultado;
  std::string saida;
  char bloco[65536];
  bool esgotado = false;
  while (!esgotado && (processo->fd_da_saida() >= 0 || processo->fd_dos_erros() >= 0)) {
    pollfd fds[2] = {{processo->fd_da_saida(), POLLIN, 0}, {processo->fd_dos_erros(), POLLIN, 0}};
    const int prontos = ::poll(fds, 2, restante(fim));
    if (prontos < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(falha_de(programa, FalhaDeProcesso{errno}));
    }
    if (prontos == 0) {
      esgotado = fim && Relogio::now() >= *fim;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, bloco, sizeof bloco);
      if (n > 0) {
        if (i == 0) saida.append(bloco, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Closing a handed-over end: the child keeps no reader of it.
        ::close(i == 0 ? processo->tomar_fd_da_saida() : processo->tomar_fd_dos_erros());
      }
    }
  }
  // Both pipes are closed (or the time is up); the child may still run.
  std::optional<Termino> termino;
  if (!esgotado && !fim) {
    auto r = processo->esperar();
    if (!r) return std::unexpected(falha_de(programa, r.error()));
    termino = *r;
  }
  while (!esgotado && !termino) {
    auto r = processo->esperar_por(std::chrono::milliseconds(restante(fim)));
    if (!r) return std::unexpected(falha_de(programa, r.error()));
    termino = *r;
    if (!termino) esgotado = Relogio::now() >= *fim;
  }
  if (esgotado) {
    auto r = processo->terminar();
    if (!r) return std::unexpected(falha_de(programa, r.error()));
    termino = *r;
  }
  resultado.saida = utf8_com_perdas(saida);
  resultado.codigo = codigo_de(*termino);
  resultado.esgotado = esgotado;
  return resultado;
}

}  // namespace cvl::ai
