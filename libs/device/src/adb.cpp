// One adb run with its limits, and the turning of its output or failure into an answer.
#include "cvl/device/adb.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "cvl/core/arquivo.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::device {

namespace {

using Relogio = std::chrono::steady_clock;

// A NUL would silently cut an argument short on its way into the child's argv.
Resultado<void> exigir_sem_nulo(const std::vector<std::string>& argumentos) {
  for (const auto& a : argumentos) {
    if (a.find('\0') != std::string::npos) {
      return std::unexpected(novo_erro(CodigoDeErro::invalid_argument, "argumento do adb com byte nulo"));
    }
  }
  return {};
}

// The end of a stream, at most `kErrosGuardados` bytes of it, in memory that does not grow with the stream.
class Cauda {
 public:
  // Trimming waits until the text passes twice the limit and then keeps only the last
  // `kErrosGuardados` bytes, so the erase runs at most once per that many bytes appended. With a
  // limit of 100, the text grows to 201 bytes and is then cut back to its last 100.
  void guardar(std::string_view pedaco) {
    texto_.append(pedaco);
    if (texto_.size() > 2 * kErrosGuardados) texto_.erase(0, texto_.size() - kErrosGuardados);
  }
  // Between trims the buffer can hold up to twice the limit, so the limit is applied again when
  // the text is taken.
  std::string texto() const { return cauda_utf8(texto_, kErrosGuardados); }

 private:
  std::string texto_;
};

// The limit is reported in whole seconds and never below 1. A 500 ms limit prints 1 and a 2500 ms
// limit prints 2. `como` is "em" for the total duration and "por" for the silence.
Erro sem_resposta(std::chrono::milliseconds limite, std::string_view como,
                  std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::timeout,
                   fmt::format("o aparelho nao respondeu {} {} s; o adb foi encerrado", como,
                               std::max<long long>(1, limite.count() / 1000)),
                   onde);
}

// Milliseconds until the nearer of two deadlines, -1 when there is none; 0 once one has passed.
int espera_ate(std::optional<Relogio::time_point> a, std::optional<Relogio::time_point> b) {
  std::optional<Relogio::time_point> prazo = a;
  if (b && (!prazo || *b < *prazo)) prazo = b;
  if (!prazo) return -1;
  // Rounding up keeps poll from waking just before a deadline and spinning. A deadline 0.4 ms away
  // waits 1 ms, and a passed deadline gives 0 after the clamp. The 60 s cap only bounds one wait,
  // because the caller recomputes on each pass.
  const auto falta = std::chrono::ceil<std::chrono::milliseconds>(*prazo - Relogio::now()).count();
  return static_cast<int>(std::clamp<long long>(falta, 0, 60'000));
}

}  // namespace

Resultado<SaidaDoProcesso> traduzir_falha_do_adb(std::expected<SaidaDoProcesso, FalhaDeProcesso> desfecho) {
  if (desfecho) return std::move(*desfecho);
  // A missing executable becomes `adb_missing`. Any other failure to start or wait becomes
  // `device_unreachable` with its text.
  if (desfecho.error().nao_encontrado()) return std::unexpected(novo_erro(CodigoDeErro::adb_missing));
  return std::unexpected(novo_erro(CodigoDeErro::device_unreachable, desfecho.error().texto()));
}

Resultado<void> classificar_saida_adb(std::string_view erros, bool sucesso) {
  auto tem = [erros](std::string_view texto) { return erros.find(texto) != std::string_view::npos; };
  auto falha = [erros](CodigoDeErro codigo) {
    return std::unexpected(novo_erro(codigo, std::string(aparar(erros))));
  };
  // The checks run in this order and the first match wins, so stderr holding both "not debuggable"
  // and "Permission denied" gives `not_debuggable`. A matching phrase fails the run even when the
  // exit status was success.
  if (tem("unknown package") || tem("not debuggable")) return falha(CodigoDeErro::not_debuggable);
  if (tem("device not found") || tem("no devices") || tem("device offline")) {
    return falha(CodigoDeErro::device_unreachable);
  }
  if (tem("Permission denied") || tem("device unauthorized")) return falha(CodigoDeErro::permission_denied);
  // Only when stderr holds no known phrase does the exit status decide.
  if (!sucesso) return falha(CodigoDeErro::device_unreachable);
  return {};
}

namespace {

// One run; `ao_terminar` runs once adb has ended by itself, before its stderr and exit status are judged.
Resultado<void> rodar(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                      const LimitesDoAdb& limites, const LeitorDoAdb& ao_ler,
                      const std::function<Resultado<void>()>& ao_terminar) {
  CVL_TRY(exigir_sem_nulo(argumentos));
  auto iniciado = Processo::iniciar(caminho_adb, argumentos);
  if (!iniciado) return std::unexpected(traduzir_falha_do_adb(std::unexpected(iniciado.error())).error());
  Processo& processo = *iniciado;
  Descritor saida(processo.tomar_fd_da_saida());
  Descritor erros(processo.tomar_fd_dos_erros());

  const auto inicio = Relogio::now();
  // A zero or negative `duracao` means no total limit. The same holds for `silencio` below.
  const auto fim = limites.duracao.count() > 0 ? std::optional(inicio + limites.duracao) : std::nullopt;
  // Updated on bytes from either stream, so output on stderr alone also keeps the silence limit
  // from firing.
  auto ultimo_byte = inicio;
  std::size_t recebidos = 0;
  Cauda cauda;
  char bloco[65536];
  // Set when the run must end before adb does; the process group then goes.
  std::optional<Erro> interrompido;
  // A stream's descriptor goes negative once it is closed. The loop ends when both have ended or
  // the run was interrupted.
  while (!interrompido && (saida.fd() >= 0 || erros.fd() >= 0)) {
    const auto calado =
        limites.silencio.count() > 0 ? std::optional(ultimo_byte + limites.silencio) : std::nullopt;
    const int espera = espera_ate(fim, calado);
    const auto agora = Relogio::now();
    // Deadlines are checked before each poll, so a passed deadline ends the run even when the
    // streams stay ready on every pass.
    if (fim && agora >= *fim) {
      interrompido = sem_resposta(limites.duracao, "em");
      break;
    }
    if (calado && agora >= *calado) {
      interrompido = sem_resposta(limites.silencio, "por");
      break;
    }
    pollfd fds[2] = {{saida.fd(), POLLIN, 0}, {erros.fd(), POLLIN, 0}};
    const int prontos = ::poll(fds, 2, espera);
    // EINTR just retries. A result of 0 is a timeout, and the next pass turns it into the matching
    // interruption.
    if (prontos < 0 && errno != EINTR) {
      interrompido = novo_erro(CodigoDeErro::device_unreachable, texto_de_erro_do_sistema(errno));
      break;
    }
    if (prontos <= 0) continue;
    for (int i = 0; i < 2 && !interrompido; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Descritor& fd = i == 0 ? saida : erros;
      const ssize_t n = ::read(fd.fd(), bloco, sizeof bloco);
      // An interrupted read skips this stream for the round; poll reports it again next time.
      if (n < 0 && errno == EINTR) continue;
      // End of stream or a read error closes that descriptor, and the stream then counts as ended.
      if (n <= 0) {
        (void)fd.fechar();
        continue;
      }
      ultimo_byte = Relogio::now();
      const std::string_view pedaco(bloco, static_cast<std::size_t>(n));
      // stderr goes only to the tail: it is neither handed to `ao_ler` nor counted against
      // `limites.saida`.
      if (i == 1) {
        cauda.guardar(pedaco);
        continue;
      }
      recebidos += pedaco.size();
      // The chunk that crosses the limit is not delivered. With a limit of 100 and 90 bytes
      // received, a 20-byte chunk makes 110 and ends the run.
      if (recebidos > limites.saida) {
        interrompido = novo_erro(
            CodigoDeErro::device_unreachable,
            fmt::format("a resposta do aparelho passou de {} bytes; o adb foi encerrado", limites.saida));
      } else if (auto lido = ao_ler(pedaco); !lido) {
        interrompido = std::move(lido).error();
      }
    }
  }
  // An interrupted run ignores the exit status and stderr and returns only the interruption.
  if (interrompido) {
    (void)processo.terminar();
    return std::unexpected(std::move(*interrompido));
  }
  auto termino = processo.esperar();
  if (!termino) return std::unexpected(traduzir_falha_do_adb(std::unexpected(termino.error())).error());
  // `ao_terminar` runs before stderr is classified, so its error takes precedence over the
  // classification.
  if (ao_terminar) CVL_TRY(ao_terminar());
  return classificar_saida_adb(cauda.texto(), termino->sucesso());
}

}  // namespace

Resultado<void> rodar_adb_em_fluxo(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                   const LimitesDoAdb& limites, const LeitorDoAdb& ao_ler) {
  return rodar(caminho_adb, argumentos, limites, ao_ler, {});
}

Resultado<std::string> rodar_adb(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                 const LimitesDoAdb& limites) {
  // The whole stdout stays in memory, which `limites.saida` bounds because the run stops past it.
  std::string bruto;
  CVL_TRY(
      rodar_adb_em_fluxo(caminho_adb, argumentos, limites, [&](std::string_view pedaco) -> Resultado<void> {
        bruto.append(pedaco);
        return {};
      }));
  return utf8_com_perdas(bruto);
}

Resultado<void> rodar_adb_por_linhas(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                     const LimitesDoAdb& limites,
                                     const std::function<Resultado<void>(std::string_view)>& ao_ler_linha) {
  // A "\n" is never part of a multi-byte sequence, so each line decodes as it would inside the whole text.
  std::string pendente;
  const auto entregar = [&](std::string_view linha, bool com_fim) {
    // The "\r" of a CRLF ending is dropped only from lines ended by "\n". A final unterminated
    // line keeps it.
    if (com_fim && linha.ends_with('\r')) linha.remove_suffix(1);
    return ao_ler_linha(utf8_com_perdas(linha));
  };
  const auto longa = [&] {
    return std::unexpected(
        novo_erro(CodigoDeErro::device_unreachable,
                  fmt::format("uma linha da resposta do aparelho passou de {} bytes; o adb "
                              "foi encerrado",
                              limites.linha)));
  };
  return rodar(
      caminho_adb, argumentos, limites,
      [&](std::string_view pedaco) -> Resultado<void> {
        for (auto fim = pedaco.find('\n'); fim != std::string_view::npos; fim = pedaco.find('\n')) {
          // The bound covers the line without its "\n". With a limit of 10 and 6 bytes pending,
          // "abcde\n" makes 11 and fails.
          if (pendente.size() + fim > limites.linha) return longa();
          // With nothing pending, the line is delivered straight from the chunk without a copy.
          if (pendente.empty()) {
            CVL_TRY(entregar(pedaco.substr(0, fim), true));
          } else {
            pendente.append(pedaco.substr(0, fim));
            CVL_TRY(entregar(pendente, true));
            pendente.clear();
          }
          pedaco.remove_prefix(fim + 1);
        }
        // The unterminated rest is held for the next chunk under the same bound, so `pendente`
        // never exceeds `limites.linha`.
        if (pendente.size() + pedaco.size() > limites.linha) return longa();
        pendente.append(pedaco);
        return {};
      },
      [&]() -> Resultado<void> {
        // An empty remainder means the output was empty or ended with "\n", so no extra line is
        // delivered.
        if (pendente.empty()) return {};
        return entregar(pendente, false);
      });
}

std::optional<std::string_view> proxima_linha_nao_vazia(CursorDeLinhas& cursor) {
  // An empty `resto_` means the text is used up. It is reset as soon as nothing follows the last
  // "\n", so the next call ends at once. The returned views point into the cursor's text, and
  // lines that are blank after trimming are skipped.
  while (cursor.resto_) {
    std::string_view resto = *cursor.resto_;
    const auto fim = resto.find('\n');
    std::string_view linha = resto.substr(0, fim);
    if (fim == std::string_view::npos) {
      cursor.resto_.reset();
    } else {
      cursor.resto_ = resto.substr(fim + 1);
      if (cursor.resto_->empty()) cursor.resto_.reset();
    }
    // A "\r" before the "\n" is white space, so trimming drops it with the rest.
    linha = aparar(linha);
    if (!linha.empty()) return linha;
  }
  return std::nullopt;
}

}  // namespace cvl::device
