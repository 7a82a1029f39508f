// The process-wide panic hook, the panic, and the text of an exception that reached an edge.
#include "cvl/core/panico.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <mutex>
#include <typeinfo>

#include "cvl/core/erro.hpp"

namespace cvl {
namespace {

std::mutex& trava_do_gancho() {
  static std::mutex m;
  return m;
}

// Never destroyed: a panic may run on a thread that outlives static destruction.
GanchoDePanico& gancho_atual() {
  static auto* g = new GanchoDePanico(gancho_padrao);
  return *g;
}

GanchoDePanico copiar_gancho() {
  std::lock_guard lock(trava_do_gancho());
  return gancho_atual();
}

void rodar_gancho(const InfoDePanico& info) {
  // A copy, so a hook may replace the slot (or panic) without deadlocking on it.
  GanchoDePanico gancho = copiar_gancho();
  try {
    gancho(info);
  } catch (...) {
    // A hook that throws must not turn one panic into a crash of the edge that reports it.
  }
}

}  // namespace

void gancho_padrao(const InfoDePanico& info) {
  char nome[32] = "?";
  pthread_getname_np(pthread_self(), nome, sizeof nome);
  std::string linha = fmt::format("thread '{}' panicked at {}:\n{}\n", nome, info.local, info.mensagem);
  std::fwrite(linha.data(), 1, linha.size(), stderr);
  std::fflush(stderr);
}

GanchoDePanico trocar_gancho_de_panico(GanchoDePanico novo) {
  if (!novo) novo = gancho_padrao;
  std::lock_guard lock(trava_do_gancho());
  GanchoDePanico antigo = std::move(gancho_atual());
  gancho_atual() = std::move(novo);
  return antigo;
}

void panico(std::string mensagem, std::source_location onde) {
  std::string local = texto_de_origem(onde);
  rodar_gancho(InfoDePanico{.mensagem = mensagem, .local = local});
  throw Panico(std::move(mensagem), std::move(local));
}

std::string relatar_excecao(std::exception_ptr excecao, std::source_location onde) {
  std::string texto;
  try {
    std::rethrow_exception(std::move(excecao));
  } catch (const Panico& p) {
    return p.mensagem();
  } catch (const std::exception& e) {
    texto = fmt::format("excecao nao tratada ({}): {}", typeid(e).name(), e.what());
  } catch (...) {
    texto = "excecao nao tratada de tipo desconhecido";
  }
  std::string local = texto_de_origem(onde);
  rodar_gancho(InfoDePanico{.mensagem = texto, .local = local});
  return texto;
}

}  // namespace cvl
