// The lookup of an assistant's program and the run of its short commands to their end.
#include "cvl/ai/executor.hpp"

#include <fmt/format.h>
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

// A path counts only when stat succeeds, it names a regular file, and access grants execute
// permission. The regular-file test matters because a directory also passes the X_OK check.
bool eh_executavel(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(caminho.c_str(), X_OK) == 0;
}

Erro falha_de(const std::string& programa, const FalhaDeProcesso& falha,
              std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::assistant_failed, onde)
      .com_detalhe("message", fmt::format("{}: {}", programa, falha.texto()));
}

// The exit code follows the shell convention: a child killed by signal 9 gives 128 + 9 = 137, and
// one that exits normally with 3 gives 3.
int codigo_de(const Termino& termino) {
  return termino.sinal != 0 ? 128 + termino.sinal : termino.codigo;
}

}  // namespace

// An empty name, or one holding a NUL, is refused, because a C string ends at the NUL and a
// different name would be checked. An absolute path is accepted only if it is executable. A
// relative path with a slash anywhere is refused. A bare name is tried in ~/.local/bin first, then
// through localizar_programa.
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
  // This starts with the folder the path names. If symbolic links lead elsewhere, the folder of
  // the canonical file is added, so both folders are checked.
  std::vector<std::filesystem::path> pastas{std::filesystem::path(programa).parent_path()};
  std::error_code e;
  const auto real = std::filesystem::canonical(programa, e);
  // canonical fails when the file or a link target is missing, and that failure is reported with
  // the system's message.
  if (e) {
    return std::unexpected(novo_erro(CodigoDeErro::assistant_failed)
                               .com_detalhe("message", fmt::format("{}: {}", programa, e.message())));
  }
  if (real.parent_path() != pastas.front()) pastas.push_back(real.parent_path());
  for (const auto& pasta : pastas) {
    struct stat st {};
    // A folder passes only when root or the effective user owns it and neither its group nor
    // others can write to it.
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

// Without `limite` there is no deadline. The deadline is set before the start, so the time spent
// starting the program counts against it.
Resultado<SaidaCurta> executar_e_esperar(const std::string& programa, const std::vector<std::string>& args,
                                         std::optional<std::chrono::milliseconds> limite) {
  std::optional<Processo::Prazo> fim;
  if (limite) fim = std::chrono::steady_clock::now() + *limite;
  auto processo = Processo::iniciar(programa, args);
  if (!processo) return std::unexpected(falha_de(programa, processo.error()));

  auto coletado = processo->coletar({}, fim);
  if (!coletado) return std::unexpected(falha_de(programa, coletado.error()));
  SaidaCurta resultado;
  // The output is turned into UTF-8 with losses, and the exit code is folded by codigo_de.
  resultado.saida = utf8_com_perdas(coletado->saida);
  resultado.codigo = codigo_de(coletado->termino);
  resultado.esgotado = coletado->esgotado;
  return resultado;
}

}  // namespace cvl::ai
