// An assistant's standard output as a run reads it: cut into lines by `LeitorDeLinhas`, each line of a
// "fluxo-json" program made an event and written as the channel's message, the lines of a "texto" program
// joined and cleaned of escape sequences; and the same bytes as the output of an account check.
#include "alvo.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cvl/ai/eventos.hpp"
#include "cvl/ai/situacao.hpp"
#include "cvl/core/texto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  const std::string_view entrada = fuzz::como_texto(dados, tamanho);

  // The reader reads a descriptor: a file in memory stands for the pipe.
  const int fd = ::memfd_create("saida", MFD_CLOEXEC);
  fuzz::exigir(fd >= 0, "memfd_create");
  for (std::size_t escrito = 0; escrito < entrada.size();) {
    const ssize_t n = ::write(fd, entrada.data() + escrito, entrada.size() - escrito);
    fuzz::exigir(n > 0, "escrever a saida");
    escrito += static_cast<std::size_t>(n);
  }
  fuzz::exigir(::lseek(fd, 0, SEEK_SET) == 0, "voltar ao inicio");
  ai::LeitorDeLinhas leitor(fd);
  std::string juntas;
  while (auto linha = leitor.proxima()) {
    fuzz::exigir(eh_utf8_valido(*linha) && linha->find('\n') == std::string::npos, "uma linha UTF-8");
    if (auto evento = ai::evento_da_linha(*linha)) {
      const std::string mensagem = ai::json_do_evento(*evento);
      fuzz::exigir(nlohmann::json::parse(mensagem, nullptr, false).is_object(), "o evento e um objeto");
    }
    if (!juntas.empty()) juntas += '\n';
    juntas += *linha;
  }
  ::close(fd);
  fuzz::exigir(ai::limpar_escapes(juntas).size() <= juntas.size(), "o texto limpo nao cresce");
  fuzz::exigir(ai::limpar_escapes(entrada).size() <= entrada.size(), "o texto limpo nao cresce");

  (void)ai::vinculo_da_verificacao(ai::SaidaCurta{.saida = utf8_com_perdas(entrada), .codigo = 0});
  return 0;
}
