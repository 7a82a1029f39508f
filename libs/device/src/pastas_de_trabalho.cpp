#include "cvl/device/pastas_de_trabalho.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cvl/core/arquivo.hpp"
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

}  // namespace

Resultado<void> exigir_componente(std::string_view nome) {
  if (nome.empty() || nome.size() > kMaiorComponente || nome == "." || nome == ".." ||
      nome.find('/') != std::string_view::npos || nome.find('\0') != std::string_view::npos) {
    return std::unexpected(
        novo_erro(CodigoDeErro::invalid_argument, "nome impossivel como pasta: " + utf8_com_perdas(nome)));
  }
  return {};
}

namespace {

// The device path with every "/" as "_".
std::string caminho_como_nome(std::string_view caminho) {
  std::string nome(caminho);
  std::replace(nome.begin(), nome.end(), '/', '_');
  return nome;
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
  if (referencia.deviceId == kAparelhoLocal) {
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
    for (std::string_view sufixo : kSufixosDeCompanheiros) {
      conhecido = conhecido || companheiro == referencia.path + std::string(sufixo);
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

Resultado<std::string> copiar_local(const fs::path& caminho, const fs::path& base) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(novo_erro(CodigoDeErro::database_not_found).com_detalhe("path", caminho.native()));
  }
  const std::string arquivo = caminho.filename().native();
  const fs::path pai = caminho.parent_path();
  const fs::path pasta = base / "corvalen" / "local" / fmt::format("{:016x}", fnv1a_64(canonico(caminho)));

  std::error_code erro;
  fs::remove_all(pasta, erro);
  if (erro && erro != std::errc::no_such_file_or_directory) return std::unexpected(erro_de_io(erro));
  if (auto e = criar_pastas(pasta)) return std::unexpected(erro_de_io(e));

  for (std::string_view sufixo : {std::string_view(), kSufixosDeCompanheiros[0], kSufixosDeCompanheiros[1],
                                  kSufixosDeCompanheiros[2]}) {
    const std::string nome = arquivo + std::string(sufixo);
    const fs::path fonte = pai / nome;
    if (!fs::is_regular_file(fonte, erro)) continue;
    // Through a descriptor that never waits: a FIFO put in the file's place since the look is refused.
    if (auto e = copiar_arquivo_comum(fonte, pasta / nome)) return std::unexpected(erro_de_io(e));
  }
  return pasta.native();
}

namespace {

// "<device>/<package>/<path, "/" as "_">": where a database's folders sit below their area. A local file is
// always under "local/local.arquivo", whatever package its reference carries (nobody checks that one).
fs::path pasta_relativa(const DatabaseRef& referencia) {
  const bool local = referencia.deviceId == kAparelhoLocal;
  return fs::path(local ? std::string(kAparelhoLocal) : referencia.deviceId) /
         (local ? std::string(kPacoteLocal) : referencia.packageId) / caminho_como_nome(referencia.path);
}

}  // namespace

fs::path pasta_do_aparelho(const fs::path& base, const DatabaseRef& referencia) {
  return base / "corvalen" / pasta_relativa(referencia);
}

Resultado<fs::path> pasta_do_retrato(const fs::path& base, std::string_view sessao,
                                     const DatabaseRef& referencia) {
  CVL_TRY(exigir_componente(sessao));
  CVL_TRY(nome_da_pasta_do_caminho(referencia.path));
  return base / "antes-do-agente" / std::string(sessao) / pasta_relativa(referencia);
}

}  // namespace cvl::device
