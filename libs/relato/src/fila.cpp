// The queue: `registrar` and the derivation of a backend report's class.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>

#include "arquivos.hpp"
#include "cvl/relato/anonimizador.hpp"
#include "cvl/relato/relato.hpp"

namespace cvl::relato {
namespace {

// The folder under apps/desktop that holds the program's own sources; its reports name the class "app_lib".
constexpr std::string_view kPastaDoPrograma = "desktop";
// Stack lines beyond the first 15 are dropped before the rest are anonymised.
constexpr std::size_t kLinhasDePilha = 15;

std::uint64_t agora_em_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before the epoch gives 0 rather than a wrapped huge value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A source file's name without the endings of our sources ("a.cpp.cpp" gives "a").
std::string_view sem_extensao(std::string_view nome) {
  while (nome.ends_with(".cpp") || nome.ends_with(".hpp"))
    nome.remove_suffix(4);
  return nome;
}

}  // namespace

// All four files share one folder: the pending lines, the batch being sent, and the two lock
// files.
FilaDeRelatos::FilaDeRelatos(const std::filesystem::path& pasta_de_relatos, std::string versao)
    : pendentes(pasta_de_relatos / "relatos-pendentes.jsonl"),
      enviando(pasta_de_relatos / "relatos-enviando.jsonl"),
      arquivo_da_trava(pasta_de_relatos / "relatos-fila.trava"),
      arquivo_do_envio(pasta_de_relatos / "relatos-envio.trava"),
      versao_do_aplicativo(std::move(versao)) {}

std::string_view sistema_do_build() {
#if defined(__x86_64__)
  return "linux x86_64";
#elif defined(__aarch64__)
  return "linux aarch64";
#elif defined(__i386__)
  return "linux x86";
#else
  return "linux unknown";
#endif
}

// The path before the first ':' is split on '/' and '\\'. The folder before the first "src" names
// the class, and each later part, without .cpp/.hpp endings, is appended after "::". So
// "apps/desktop/src/relatos/fila.cpp:9" gives "app_lib::relatos::fila".
std::string classe_de_local(std::string_view local) {
  std::string_view caminho = local.substr(0, local.find(':'));
  std::vector<std::string_view> partes;
  for (std::size_t inicio = 0;;) {
    auto fim = caminho.find_first_of("/\\", inicio);
    partes.push_back(caminho.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio));
    if (fim == std::string_view::npos) break;
    inicio = fim + 1;
  }
  auto src = std::find(partes.begin(), partes.end(), "src");
  // Without a "src" part, the path itself is the class, with its position dropped.
  if (src == partes.end()) return std::string(caminho);
  // A leading "src" leaves the class empty, so the result starts with "::".
  std::string classe = src == partes.begin() ? std::string() : std::string(*(src - 1));
  if (classe == kPastaDoPrograma) classe = "app_lib";
  // Hyphens become underscores only in that folder name, not in the later parts.
  std::replace(classe.begin(), classe.end(), '-', '_');
  for (auto it = src + 1; it != partes.end(); ++it) {
    std::string_view parte = sem_extensao(*it);
    // These entry names add nothing, so "x/src/main.cpp" gives "x".
    if (parte == "lib" || parte == "mod" || parte == "main") continue;
    classe += "::";
    classe += parte;
  }
  return classe;
}

Resultado<Relato> registrar(FilaDeRelatos& fila, Relato relato) {
  const std::uint64_t ms = agora_em_ms();
  const std::uint64_t sequencia = fila.sequencia.fetch_add(1);
  // The id joins the time in ms, the process id and this queue's sequence, all in hex: 400 ms, pid
  // 42 and sequence 0 give "190-2a-0". fetch_add keeps ids apart for calls on this queue within
  // one millisecond.
  relato.id = fmt::format("{:x}-{:x}-{:x}", ms, static_cast<unsigned>(::getpid()), sequencia);
  relato.quandoMs = ms;
  relato.versao = fila.versao_do_aplicativo;
  relato.sistema = std::string(sistema_do_build());
  // The class is derived from the raw location, before it is anonymised, and only for core reports
  // that bring no class of their own.
  if (relato.camada == "nucleo" && relato.classe.empty() && relato.local) {
    relato.classe = classe_de_local(*relato.local);
  }
  // The code and the layer come from the reporter too, so they are cut and cleaned like the other texts.
  relato.camada = anonimizar(relato.camada);
  relato.classe = anonimizar(relato.classe);
  relato.metodo = anonimizar(relato.metodo);
  relato.motivo = anonimizar(relato.motivo);
  if (relato.codigo) relato.codigo = anonimizar(*relato.codigo);
  if (relato.local) relato.local = anonimizar(*relato.local);
  if (relato.pilha.size() > kLinhasDePilha) relato.pilha.resize(kLinhasDePilha);
  for (auto& linha : relato.pilha)
    linha = anonimizar(linha);

  {
    // The append and the cap happen under the queue lock, both within the process and across
    // processes. The lock is dropped at the block's end, before the sender is signalled.
    auto segurando = interno::Segurando::trava(fila);
    if (!segurando) return std::unexpected(std::move(segurando.error()));
    if (auto e = interno::acrescentar(fila.pendentes, linha_de(relato) + "\n"))
      return std::unexpected(erro_de_io(e));
    std::vector<Relato> lidos = ler_fila(fila.pendentes);
    if (auto e = interno::limitar(fila.pendentes, lidos)) return std::unexpected(erro_de_io(e));
  }

  // With no sender registered yet, or with this thread already holding aviso, the signal is
  // skipped and the report waits in the file for a later pass.
  if (auto segurando = interno::Segurando::aviso(fila)) {
    if (segurando->emissor()) segurando->emissor()->enviar();
  }
  // The caller gets the report as stored: id, time, version, system and cleaned texts.
  return relato;
}

}  // namespace cvl::relato
