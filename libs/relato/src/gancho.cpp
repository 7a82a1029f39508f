// The report made from a panic, the thread names it carries, and the hook that queues it.
#include "cvl/relato/gancho.hpp"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "cvl/core/texto.hpp"

namespace cvl::relato {
namespace {

thread_local std::string nome_dado;

}  // namespace

void nomear_thread(std::string nome) {
  // The system keeps 15 bytes and a NUL; cut at a character boundary.
  std::size_t corte = 0;
  while (corte < nome.size()) {
    std::size_t tamanho = decodificar_utf8(std::string_view(nome).substr(corte)).tamanho;
    if (corte + tamanho > 15) break;
    corte += tamanho;
  }
  pthread_setname_np(pthread_self(), nome.substr(0, corte).c_str());
  nome_dado = std::move(nome);
}

std::string nome_da_thread() {
  if (::syscall(SYS_gettid) == ::getpid()) return "main";
  if (!nome_dado.empty()) return nome_dado;
  char nome[32] = {};
  if (pthread_getname_np(pthread_self(), nome, sizeof nome) != 0) return {};
  // A thread nobody named carries the program's own name, which the system cut to 15 bytes.
  std::string_view programa = program_invocation_short_name;
  if (std::string_view(nome) == programa.substr(0, 15)) return {};
  return nome;
}

Relato relato_de_panico(const InfoDePanico& info) {
  Relato r;
  r.camada = "nucleo";
  std::string_view local = info.local;
  auto dois_pontos = local.rfind(':');
  std::string_view linha =
      dois_pontos == std::string_view::npos ? std::string_view() : local.substr(dois_pontos + 1);
  r.metodo = "linha " + std::string(linha);
  std::string thread = nome_da_thread();
  r.motivo = "pânico: " + std::string(info.mensagem) + (thread.empty() ? "" : " (thread " + thread + ")");
  r.codigo = "panic";
  r.local = std::string(info.local);
  r.fatal = true;
  return r;
}

GanchoDePanico gancho_de_panico(std::shared_ptr<FilaDeRelatos> fila, GanchoDePanico anterior) {
  if (!anterior) anterior = gancho_padrao;
  return [fila = std::move(fila), anterior = std::move(anterior)](const InfoDePanico& info) {
    try {
      (void)registrar(*fila, relato_de_panico(info));
    } catch (...) {
      // Out of memory while building the report: the panic itself still goes on to the previous hook.
    }
    anterior(info);
  };
}

void instalar_gancho_de_panico(std::shared_ptr<FilaDeRelatos> fila) {
  // The previous hook is only known once the slot is swapped, so the new hook reads it from a shared cell,
  // filled under its lock before anybody can read it.
  struct Anterior {
    std::mutex mutex;
    GanchoDePanico gancho;
  };
  auto anterior = std::make_shared<Anterior>();
  std::unique_lock preenchendo(anterior->mutex);
  GanchoDePanico gancho = gancho_de_panico(std::move(fila), [anterior](const InfoDePanico& info) {
    GanchoDePanico copia;
    {
      std::lock_guard lock(anterior->mutex);
      copia = anterior->gancho;
    }
    if (copia) copia(info);
  });
  anterior->gancho = trocar_gancho_de_panico(std::move(gancho));
}

}  // namespace cvl::relato
