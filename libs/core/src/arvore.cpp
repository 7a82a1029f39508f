// The walk of a child's process tree through /proc, and the end of all of it.
#include "cvl/core/arvore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "cvl/core/arquivo.hpp"
#include "filhos.hpp"

namespace cvl {

namespace detalhe {

FilhosEsperados& filhos_esperados() {
  static FilhosEsperados* filhos = new FilhosEsperados();  // never destroyed: children may end at exit
  return *filhos;
}

}  // namespace detalhe

namespace {

struct Linha {
  pid_t ppid = 0;
  pid_t sessao = 0;
  char estado = '?';
  std::uint64_t inicio = 0;
};

// Any failure to open or read, such as a process that ended meanwhile, gives nullopt.
std::optional<std::string> ler_pequeno(const std::string& caminho) {
  const Descritor d(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  if (d.fd() < 0) return std::nullopt;
  auto texto = ler_tudo(d.fd());
  if (!texto) return std::nullopt;
  return std::move(*texto);
}

// /proc/<pid>/stat: the name may hold anything, so the fields are read after its last ")".
std::optional<Linha> ler_linha(pid_t pid) {
  const auto texto = ler_pequeno("/proc/" + std::to_string(pid) + "/stat");
  if (!texto) return std::nullopt;
  const auto fecha = texto->rfind(')');
  if (fecha == std::string::npos) return std::nullopt;
  std::string_view resto = std::string_view(*texto).substr(fecha + 1);
  std::vector<std::string_view> campos;
  // Splits on spaces up to the 20 fields needed. Fewer fields make the line unreadable below.
  while (campos.size() < 20) {
    const auto inicio = resto.find_first_not_of(' ');
    if (inicio == std::string_view::npos) break;
    resto.remove_prefix(inicio);
    const auto fim = resto.find(' ');
    campos.push_back(resto.substr(0, fim));
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim);
  }
  // state ppid pgrp session ... starttime is the 20th field after the name.
  if (campos.size() < 20 || campos[0].empty()) return std::nullopt;
  Linha linha;
  linha.estado = campos[0][0];
  linha.ppid = static_cast<pid_t>(std::strtol(std::string(campos[1]).c_str(), nullptr, 10));
  linha.sessao = static_cast<pid_t>(std::strtol(std::string(campos[3]).c_str(), nullptr, 10));
  linha.inicio = std::strtoull(std::string(campos[19]).c_str(), nullptr, 10);
  return linha;
}

using Tabela = std::map<pid_t, Linha>;

// A snapshot of each process whose stat line could be read; a process that ends between readdir
// and the read is left out. The map is empty when /proc cannot be opened.
Tabela ler_tabela() {
  Tabela tabela;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return tabela;
  while (const dirent* e = ::readdir(dir)) {
    char* fim = nullptr;
    const long pid = std::strtol(e->d_name, &fim, 10);
    // Skips entries that are not whole positive numbers, such as "self" or ".".
    if (fim == e->d_name || *fim != '\0' || pid <= 0) continue;
    if (auto linha = ler_linha(static_cast<pid_t>(pid))) tabela.emplace(static_cast<pid_t>(pid), *linha);
  }
  ::closedir(dir);
  return tabela;
}

// Does `pid` hold one of `pipes` open (either end)?
bool segura_pipe(pid_t pid, std::span<const ino_t> pipes) {
  if (pipes.empty()) return false;
  const std::string pasta = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(pasta.c_str());
  if (dir == nullptr) return false;
  bool segura = false;
  char alvo[64];
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // Reads the descriptor's link target into at most 63 bytes. A pipe reads as "pipe:[<inode>]",
    // and targets of other kinds fail the prefix test.
    const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, alvo, sizeof alvo - 1);
    if (n <= 0) continue;
    const std::string_view texto(alvo, static_cast<std::size_t>(n));
    if (!texto.starts_with("pipe:[")) continue;
    // strtoull stops at "]", so only the inode number is read.
    const auto numero = std::strtoull(std::string(texto.substr(6)).c_str(), nullptr, 10);
    if (std::find(pipes.begin(), pipes.end(), static_cast<ino_t>(numero)) != pipes.end()) {
      segura = true;
      break;
    }
  }
  ::closedir(dir);
  return segura;
}

struct Achado {
  Membro membro;
  Linha linha;
};

// Gathers the run's processes other than the root. The root's own subtree is taken first. Then our
// other children and their descendants are searched, and each process that belongs is taken with
// its whole subtree. A process belongs by sharing the root's session (when valid), by matching a
// known member on pid and start time, or by holding one of the pipes.
std::vector<Achado> achar(const Tabela& tabela, Membro filho, std::span<const Membro> conhecidos,
                          std::span<const ino_t> pipes) {
  const pid_t raiz = filho.pid;
  std::multimap<pid_t, pid_t> filhos;
  for (const auto& [pid, linha] : tabela)
    filhos.emplace(linha.ppid, pid);
  const pid_t eu = ::getpid();

  // The session of `raiz` names the run only while `raiz` is the same process (or gone for good): a pid
  // taken again by a newer process would lend its session to strangers.
  const auto propria = tabela.find(raiz);
  const bool sessao_vale = propria == tabela.end() || propria->second.inicio == filho.inicio;

  std::vector<Achado> achados;
  std::set<pid_t> vistos;
  auto subarvore = [&](pid_t topo) {
    std::vector<pid_t> pilha{topo};
    while (!pilha.empty()) {
      const pid_t p = pilha.back();
      pilha.pop_back();
      // The root itself is never returned, and `vistos` keeps a process reached twice from being
      // listed twice.
      if (p != raiz && vistos.insert(p).second) {
        // Every pid reached is a key of `tabela`, because `filhos` was built from it, so at()
        // finds it.
        const Linha& l = tabela.at(p);
        achados.push_back({Membro{p, l.inicio}, l});
      }
      for (auto [it, fim] = filhos.equal_range(p); it != fim; ++it)
        pilha.push_back(it->second);
    }
  };
  auto pertence = [&](pid_t p, const Linha& l) {
    if (sessao_vale && l.sessao == raiz && p != raiz) return true;
    for (const auto& c : conhecidos) {
      if (c.pid == p && c.inicio == l.inicio) return true;
    }
    return segura_pipe(p, pipes);
  };

  // The root's subtree is taken only when the root is still our direct child and the same process
  // by start time.
  if (sessao_vale && propria != tabela.end() && propria->second.ppid == eu) subarvore(raiz);
  // Our other children and what lies under them: an orphan of the run came to us.
  std::vector<pid_t> pilha;
  for (auto [it, fim] = filhos.equal_range(eu); it != fim; ++it) {
    if (it->second != raiz) pilha.push_back(it->second);
  }
  while (!pilha.empty()) {
    const pid_t p = pilha.back();
    pilha.pop_back();
    if (vistos.contains(p)) continue;
    if (pertence(p, tabela.at(p))) {
      subarvore(p);
      continue;
    }
    // A child that does not belong is not taken, but its children are still searched, since a
    // member may sit below a stranger.
    for (auto [it, fim] = filhos.equal_range(p); it != fim; ++it)
      pilha.push_back(it->second);
  }
  return achados;
}

// Reaps the ended child `pid` unless a `Processo` waits for it.
void reaver_orfao(pid_t pid) {
  // The set's lock is held across both the check and the waitpid, so a `Processo` cannot register
  // or reap this pid in between.
  auto& filhos = detalhe::filhos_esperados();
  std::lock_guard trava(filhos.mutex);
  if (filhos.pids.contains(pid)) return;
  int status = 0;
  // WNOHANG never blocks. Only EINTR retries, and any other result, including an already reaped
  // pid, ends the loop.
  while (::waitpid(pid, &status, WNOHANG) < 0 && errno == EINTR) {
  }
}

}  // namespace

// nullopt when the stat line cannot be read, for example after the process ended.
std::optional<Membro> membro(pid_t pid) {
  auto linha = ler_linha(pid);
  if (!linha) return std::nullopt;
  return Membro{pid, linha->inicio};
}

// The prctl runs once per process, and later calls return the first result. As subreaper, orphaned
// descendants are reparented to us, which is what the search among our children depends on.
bool tornar_subreaper() {
  static const bool feito = ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  return feito;
}

std::vector<Membro> membros_da_arvore(Membro raiz, std::span<const Membro> conhecidos,
                                      std::span<const ino_t> pipes) {
  std::vector<Membro> membros;
  for (const auto& a : achar(ler_tabela(), raiz, conhecidos, pipes))
    membros.push_back(a.membro);
  return membros;
}

// Each round re-reads /proc, sends SIGKILL to every live member, and reaps zombies that are our
// children. New members are added to `conhecidos` so they are still recognised after leaving the
// session or closing the pipes. Rounds repeat every 5 ms until none is found or the deadline
// passes. A zero prazo runs exactly one round.
void encerrar_arvore(Membro raiz, std::vector<Membro>& conhecidos, std::span<const ino_t> pipes,
                     std::chrono::milliseconds prazo) {
  const auto fim = std::chrono::steady_clock::now() + prazo;
  const pid_t eu = ::getpid();
  while (true) {
    const auto achados = achar(ler_tabela(), raiz, conhecidos, pipes);
    if (achados.empty()) return;
    for (const auto& a : achados) {
      if (std::find(conhecidos.begin(), conhecidos.end(), a.membro) == conhecidos.end()) {
        conhecidos.push_back(a.membro);
      }
      // A zombie is already dead. Only one whose parent is us can be reaped here, and others are
      // left to their parents.
      if (a.linha.estado != 'Z') {
        ::kill(a.membro.pid, SIGKILL);
      } else if (a.linha.ppid == eu) {
        reaver_orfao(a.membro.pid);
      }
    }
    if (std::chrono::steady_clock::now() >= fim) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reaps zombie children of ours whose session differs from our own. Children in our session are
// left alone.
void recolher_orfaos() {
  const pid_t eu = ::getpid();
  const pid_t nossa_sessao = ::getsid(0);
  for (const auto& [pid, linha] : ler_tabela()) {
    if (linha.ppid == eu && linha.estado == 'Z' && linha.sessao != nossa_sessao) reaver_orfao(pid);
  }
}

}  // namespace cvl
