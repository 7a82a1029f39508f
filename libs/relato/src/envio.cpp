// The sender thread and its passes over the queue's files.
#include "cvl/relato/envio.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <thread>

#include "arquivos.hpp"
#include "cvl/core/arquivo.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/core/trava_entre_processos.hpp"
#include "cvl/relato/gancho.hpp"

namespace cvl::relato {
namespace {

void escrever_no_stderr(std::string_view linha) {
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}

// Moves the pending text to the end of the sending file and reads the sending file back, capped; under
// `trava`.
Resultado<std::vector<Relato>> mover_pendentes(FilaDeRelatos& fila) {
  auto segurando = interno::Segurando::trava(fila);
  if (!segurando) return std::unexpected(std::move(segurando.error()));
  if (auto texto =
          ler_arquivo_comum(fila.pendentes, std::numeric_limits<std::size_t>::max(), SeLigacao::recusar);
      texto && !texto->empty()) {
    if (auto e = interno::acrescentar(fila.enviando, *texto)) return std::unexpected(erro_de_io(e));
    if (::unlink(fila.pendentes.c_str()) != 0) return std::unexpected(erro_de_io(errno));
  }
  std::vector<Relato> relatos = ler_fila(fila.enviando);
  // The sending file grows while the store is out of reach; it keeps the newest reports as the pending one.
  if (auto e = interno::limitar(fila.enviando, relatos)) return std::unexpected(erro_de_io(e));
  return relatos;
}

}  // namespace

std::string linha_de_envio_adiado(std::string_view texto) {
  const std::string valido = utf8_com_perdas(texto);
  std::string linha = "relatos: envio adiado (";
  for (std::size_t i = 0; i < valido.size();) {
    PassoUtf8 passo = decodificar_utf8(std::string_view(valido).substr(i));
    char32_t cp = passo.cp;
    bool controle = cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029;
    if (controle) {
      linha += ' ';
    } else {
      linha.append(valido, i, passo.tamanho);
    }
    i += passo.tamanho;
  }
  linha += ")\n";
  return linha;
}

Resultado<void> passada_de_envio(FilaDeRelatos& fila, Destino& destino) {
  // Another process's pass runs to its end first: it deletes the sending file once its send has gone
  // through, which must not take reports moved in meanwhile, nor may both send the same ones.
  const auto passada = CVL_TRY(TravaEntreProcessos::travar(fila.arquivo_do_envio, ModoDaTrava::exclusiva));
  const auto relatos = CVL_TRY(mover_pendentes(fila));
  if (relatos.empty()) return {};
  CVL_TRY(destino.enviar(relatos));
  auto segurando = interno::Segurando::trava(fila);
  if (!segurando) return std::unexpected(std::move(segurando.error()));
  if (::unlink(fila.enviando.c_str()) != 0 && errno != ENOENT) return std::unexpected(erro_de_io(errno));
  return {};
}

void laco_de_envio(ReceptorDeAviso receptor, std::chrono::milliseconds periodo,
                   std::shared_ptr<FilaDeRelatos> fila, std::shared_ptr<Destino> destino,
                   std::chrono::milliseconds espera_apos_aviso) {
  using Recebido = ReceptorDeAviso::Recebido;
  for (;;) {
    (void)rodar_protegido([&] {
      if (auto passada = passada_de_envio(*fila, *destino); !passada) {
        escrever_no_stderr(linha_de_envio_adiado(passada.error().mensagem()));
      }
    });
    auto agora = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> prazo;
    if (periodo < std::chrono::steady_clock::time_point::max() - agora) prazo = agora + periodo;
    Recebido recebido = receptor.receber_ate(prazo);
    if (recebido == Recebido::fechado) return;
    if (recebido == Recebido::aviso) {
      std::this_thread::sleep_for(espera_apos_aviso);
      while (receptor.tentar_receber() == Recebido::aviso) {
      }
    }
  }
}

bool iniciar_envio(std::shared_ptr<FilaDeRelatos> fila, std::shared_ptr<Destino> destino,
                   std::chrono::milliseconds periodo, std::chrono::milliseconds espera_apos_aviso) {
  auto [emissor, receptor] = canal_de_aviso();
  {
    auto segurando = interno::Segurando::aviso(*fila);
    if (segurando) segurando->emissor() = std::move(emissor);
  }
  try {
    std::thread thread([receptor = std::move(receptor), periodo, fila, destino = std::move(destino),
                        espera_apos_aviso]() mutable {
      (void)rodar_protegido([&] {
        nomear_thread(std::string(kNomeDaThreadDeEnvio));
        laco_de_envio(std::move(receptor), periodo, std::move(fila), std::move(destino), espera_apos_aviso);
      });
    });
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace cvl::relato
