// The updater's check of the feed and its download, verification and install of a release.
#include "cvl/atualizacao/atualizador.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "configuracao_embutida.hpp"
#include "cvl/atualizacao/assinatura.hpp"
#include "cvl/atualizacao/manifesto.hpp"
#include "cvl/atualizacao/versao_semantica.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/rede/rede.hpp"
#include "instalacao.hpp"

namespace cvl::atualizacao {

// Checks the configuration in this order: feed present, feed on HTTPS, key present, key parses,
// current version is semantic. It returns the first failure it finds, so procurar and instalar may
// rely on all five holding. An empty feed is what configuracao_embutida gives when no host was
// built in, and such a build stops here.
Resultado<Atualizador> Atualizador::criar(Configuracao configuracao) {
  if (configuracao.feed.empty()) return falha("nenhum endereco de atualizacao configurado");
  if (!rede::usa_https(configuracao.feed)) {
    return falha("o endereco de atualizacao nao usa HTTPS: " + configuracao.feed);
  }
  if (configuracao.chave_publica.empty()) return falha("nenhuma chave publica de atualizacao configurada");
  // The key parser's own error is passed on unchanged instead of being wrapped in a new text.
  if (auto chave = ler_chave_publica(configuracao.chave_publica); !chave) {
    return std::unexpected(std::move(chave).error());
  }
  if (!ler_versao(configuracao.versao_atual)) {
    return falha("a versao do programa nao e uma versao semantica: " + configuracao.versao_atual);
  }
  return Atualizador(std::move(configuracao));
}

// Downloads the manifest into memory, capped at kLimiteDoManifesto bytes, then parses it, picks
// this platform's package and compares versions. An empty optional means the feed offers nothing
// newer; each failure returns before the comparison is reached.
Resultado<std::optional<Atualizacao>> Atualizador::procurar() const {
  std::string texto;
  auto baixado = rede::baixar(rede::PedidoHttps{.url = configuracao_.feed,
                                                .ca = configuracao_.ca,
                                                .limite = kLimiteDoManifesto,
                                                .o_que = "o manifesto de atualizacao"},
                              [&](std::span<const std::uint8_t> bytes) -> Resultado<void> {
                                // Pieces are only collected here; the text is parsed once the
                                // whole download has succeeded.
                                texto.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                                return {};
                              });
  if (!baixado) return std::unexpected(std::move(baixado).error());
  auto manifesto = ler_manifesto(texto);
  if (!manifesto) return std::unexpected(std::move(manifesto).error());
  auto pacote = manifesto->plataformas.find(plataforma_atual());
  if (pacote == manifesto->plataformas.end()) {
    return falha("o manifesto de atualizacao nao tem pacote para " + std::string(plataforma_atual()));
  }
  // The package URL comes from the feed, so its scheme is checked again before it is offered to
  // the caller.
  if (!rede::usa_https(pacote->second.url)) {
    return falha("o pacote de atualizacao so e baixado por HTTPS");
  }
  // Checked in `criar`.
  const Versao atual = *ler_versao(configuracao_.versao_atual);
  // Precedence decides, not text. Feed 1.2.3 against a running 1.2.3, or feed 1.3.0-rc.1 against a
  // running 1.3.0, both give no update.
  if (manifesto->versao_lida <= atual) return std::optional<Atualizacao>();
  // The version text is kept as the manifest wrote it, because instalar matches that text against
  // the signature's trusted comment.
  return std::optional<Atualizacao>(Atualizacao{.versao = manifesto->versao,
                                                .notas = manifesto->notas,
                                                .url = pacote->second.url,
                                                .assinatura = pacote->second.assinatura});
}

// Parses key and signature and requires the trusted comment to name atualizacao.versao, all before
// any download. The body then streams into a temporary file beside alvo while it is hashed, and
// only a hash that passes verificar lets the file replace alvo.
Resultado<void> Atualizador::instalar(const Atualizacao& atualizacao,
                                      const std::filesystem::path& alvo) const {
  auto chave = ler_chave_publica(configuracao_.chave_publica);
  if (!chave) return std::unexpected(std::move(chave).error());
  // Read before any byte is fetched: a package without a valid signature is never downloaded.
  auto assinatura = ler_assinatura_base64(atualizacao.assinatura);
  if (!assinatura) return std::unexpected(std::move(assinatura).error());
  // Binds the signature to the offered version, so a validly signed package cannot be offered
  // under another version number.
  if (!comentario_nomeia_versao(assinatura->comentario_confiavel, atualizacao.versao)) {
    return falha("o comentario confiavel da assinatura nao nomeia a versao " + atualizacao.versao);
  }
  // An empty alvo is what servico_do_programa leaves when /proc/self/exe could not be resolved.
  if (alvo.empty()) return falha("nenhum executavel a substituir");
  return substituir_executavel(
      alvo,
      [&](ArquivoProvisorio& provisorio) -> Resultado<Resumo> {
        Resumo resumo;
        auto baixado = rede::baixar(rede::PedidoHttps{.url = atualizacao.url,
                                                      .ca = configuracao_.ca,
                                                      .limite = kLimiteDoPacote,
                                                      .o_que = "o pacote de atualizacao"},
                                    [&](std::span<const std::uint8_t> bytes) -> Resultado<void> {
                                      // Hashing and writing see the same bytes in the same order,
                                      // so the hash covers exactly what was written. A failed
                                      // write stops the download.
                                      resumo.acrescentar(bytes);
                                      return provisorio.escrever(bytes);
                                    });
        if (!baixado) return std::unexpected(std::move(baixado).error());
        return resumo;
      },
      [&](std::span<const std::uint8_t, kTamanhoDoResumo> resumo) {
        // Runs only after the whole body is written; a refusal leaves the executable as it was.
        return verificar(*chave, *assinatura, resumo);
      });
}

namespace {

// This process's arguments after argv[0], from the kernel's copy.
std::vector<std::string> argumentos_do_processo() {
  // The kernel separates arguments with NUL bytes, so an argument that contains spaces comes back
  // whole.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string tudo((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> argumentos;
  std::size_t inicio = 0;
  while (inicio < tudo.size()) {
    std::size_t fim = tudo.find('\0', inicio);
    // Covers a last argument that has no trailing NUL.
    if (fim == std::string::npos) fim = tudo.size();
    argumentos.push_back(tudo.substr(inicio, fim - inicio));
    inicio = fim + 1;
  }
  // argv[0] is dropped because reiniciar puts the new executable's path in its place.
  if (!argumentos.empty()) argumentos.erase(argumentos.begin());
  return argumentos;
}

// Marks every descriptor from 3 up close-on-exec, so a failed exec leaves this process as it was.
bool fechar_na_execucao() {
  // If close_range fails, each descriptor up to the open-file limit gets FD_CLOEXEC instead; 65536
  // is used when sysconf gives no limit. Descriptors that are not open make F_GETFD fail and are
  // skipped.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return true;
  const long maximo = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (maximo > 0 ? maximo : 65536); ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return false;
  }
  return true;
}

}  // namespace

// Builds argv as the new path, then the saved arguments, then a terminating null, and replaces
// this process with execv. It returns only when a step failed. Descriptors 0 to 2 stay open across
// the exec.
Erro reiniciar(const std::filesystem::path& alvo, const std::vector<std::string>& argumentos) {
  std::vector<std::string> textos{alvo.string()};
  textos.insert(textos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  argv.reserve(textos.size() + 1);
  // The pointers point into textos, which is not resized after this loop and outlives the execv
  // call.
  for (auto& t : textos)
    argv.push_back(t.data());
  argv.push_back(nullptr);
  // Done before signals are touched, so a failure here returns with the signal state unchanged.
  if (!fechar_na_execucao())
    return erro_do_atualizador("nao foi possivel fechar os descritores antes de reiniciar");
  // An exec keeps ignored signals ignored and the calling thread's mask; the new program starts clean.
  for (int sinal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
    ::signal(sinal, SIG_DFL);
  sigset_t vazio;
  sigemptyset(&vazio);
  ::pthread_sigmask(SIG_SETMASK, &vazio, nullptr);
  ::execv(textos[0].c_str(), argv.data());
  // errno is read right after execv returns, before another call can change it.
  return erro_do_atualizador("nao foi possivel reiniciar o programa: " + texto_de_erro_do_sistema(errno));
}

Configuracao configuracao_embutida() {
  std::string host(kHostDeAtualizacao);
  // An empty host gives an empty feed, which criar refuses.
  return Configuracao{.feed = host.empty() ? std::string() : "https://" + host + "/stable/latest.json",
                      .chave_publica = std::string(kChaveDeAtualizacao),
                      .ca = {},
                      .versao_atual = std::string(kVersaoDoPrograma)};
}

ServicoDeAtualizacao servico_do_programa() {
  std::error_code ec;
  // Resolved once, when the service is made, so alvo names the real running file behind any
  // symlink.
  std::filesystem::path alvo = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) alvo.clear();
  return ServicoDeAtualizacao{
      .configuracao = configuracao_embutida(),
      .alvo = alvo,
      .reiniciar = [argumentos = argumentos_do_processo()](const std::filesystem::path& destino) {
        return reiniciar(destino, argumentos);
      }};
}

}  // namespace cvl::atualizacao
