#include "cvl/device/pastas_de_trabalho.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cvl/core/pastas.hpp"
#include "cvl/core/texto.hpp"
#include "pastas_internas.hpp"

namespace cvl::device {

namespace fs = std::filesystem;

namespace {

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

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
        novo_erro(CodigoDeErro::invalid_argument)
            .com_detalhe("message", "nome impossivel como pasta: " + utf8_com_perdas(nome)));
  }
  return {};
}

Resultado<std::string> nome_da_pasta_do_caminho(std::string_view caminho) {
  std::string nome(caminho);
  for (char& c : nome) {
    if (c == '/') c = '_';
  }
  CVL_TRY(exigir_componente(nome));
  return nome;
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
  const fs::path pasta = base / "corvalen" / "local" / fmt::format("{:016x}", fnv1a(canonico(caminho)));

  std::error_code erro;
  fs::remove_all(pasta, erro);
  if (erro && erro != std::errc::no_such_file_or_directory) return std::unexpected(erro_de_io(erro));
  if (auto e = criar_pastas(pasta)) return std::unexpected(erro_de_io(e));

  for (std::string_view sufixo : {std::string_view(), kSufixosDeCompanheiros[0], kSufixosDeCompanheiros[1],
                                  kSufixosDeCompanheiros[2]}) {
    const std::string nome = arquivo + std::string(sufixo);
    const fs::path fonte = pai / nome;
    if (!fs::is_regular_file(fonte, erro)) continue;
    fs::copy_file(fonte, pasta / nome, fs::copy_options::overwrite_existing, erro);
    if (erro) return std::unexpected(erro_de_io(erro));
  }
  return pasta.native();
}

namespace {

// "<device>/<package>/<path, "/" as "_">": where a database's folders sit below their area.
Resultado<fs::path> pasta_relativa(const DatabaseRef& referencia) {
  CVL_TRY(exigir_componente(referencia.deviceId));
  CVL_TRY(exigir_componente(referencia.packageId));
  const std::string ultima = CVL_TRY(nome_da_pasta_do_caminho(referencia.path));
  return fs::path(referencia.deviceId) / referencia.packageId / ultima;
}

}  // namespace

Resultado<fs::path> pasta_do_aparelho(const fs::path& base, const DatabaseRef& referencia) {
  return base / "corvalen" / CVL_TRY(pasta_relativa(referencia));
}

Resultado<fs::path> pasta_do_retrato(const fs::path& base, std::string_view sessao,
                                     const DatabaseRef& referencia) {
  CVL_TRY(exigir_componente(sessao));
  return base / "antes-do-agente" / std::string(sessao) / CVL_TRY(pasta_relativa(referencia));
}

Erro erro_de_io(const std::error_code& erro, std::source_location onde) {
  return erro_de_io(erro.value(), onde);
}

Erro erro_de_io(int numero, std::source_location onde) {
  return novo_erro(CodigoDeErro::permission_denied, onde)
      .com_detalhe("message", texto_de_erro_do_sistema(numero));
}

}  // namespace cvl::device
