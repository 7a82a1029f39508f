// Test support: a program of ours as a child process that speaks in lines (the command harness): lines
// written to its standard input, lines read from its standard output. Not thread-safe; one test drives one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace cvl::teste {

class ProcessoDeLinhas {
 public:
  // Starts `programa` with `argumentos`. `ambiente` holds what changes from this process's environment: a
  // value sets the variable, an empty one removes it. `prefixo`: a program that runs ours (setpriv ...),
  // looked up on PATH. `erros`: a file that takes its standard error (else it shares ours).
  ProcessoDeLinhas(const std::string& programa, std::vector<std::string> argumentos,
                   const std::map<std::string, std::string>& ambiente, std::vector<std::string> prefixo = {},
                   const std::string& erros = {}) {
    int entrada[2];
    int saida[2];
    EXPECT_EQ(pipe2(entrada, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(saida, O_CLOEXEC), 0);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);
    if (!erros.empty()) {
      posix_spawn_file_actions_addopen(&acoes, 2, erros.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    std::vector<std::string> argv = std::move(prefixo);
    argv.push_back(programa);
    argv.insert(argv.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string par(*e);
      auto igual = par.find('=');
      if (igual != std::string::npos) env[par.substr(0, igual)] = par.substr(igual + 1);
    }
    for (const auto& [k, v] : ambiente) {
      if (v.empty()) {
        env.erase(k);
      } else {
        env[k] = v;
      }
    }
    std::vector<std::string> pares;
    pares.reserve(env.size());
    for (const auto& [k, v] : env)
      pares.push_back(std::string(k).append("=").append(v));
    std::vector<char*> envp;
    envp.reserve(pares.size() + 1);
    for (auto& p : pares)
      envp.push_back(p.data());
    envp.push_back(nullptr);

    EXPECT_EQ(posix_spawnp(&pid_, args[0], &acoes, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&acoes);
    close(entrada[0]);
    close(saida[1]);
    escrita_ = entrada[1];
    leitura_ = saida[0];
  }
  ProcessoDeLinhas(const ProcessoDeLinhas&) = delete;
  ProcessoDeLinhas& operator=(const ProcessoDeLinhas&) = delete;

  ~ProcessoDeLinhas() {
    if (escrita_ >= 0) close(escrita_);
    if (leitura_ >= 0) close(leitura_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // A line as given, which need not be JSON.
  void enviar_linha(const std::string& texto) {
    const std::string linha = texto + "\n";
    std::string_view resto = linha;
    while (!resto.empty()) {
      const ssize_t n = write(escrita_, resto.data(), resto.size());
      ASSERT_GT(n, 0);
      resto.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // A JSON value (either of nlohmann's types) as one line.
  template <typename Json>
  void enviar(const Json& valor) {
    enviar_linha(valor.dump());
  }

  // The next output line; "" when the output ended or nothing came for 60 s.
  std::string linha() {
    for (;;) {
      auto fim = buffer_.find('\n');
      if (fim != std::string::npos) {
        std::string linha = buffer_.substr(0, fim);
        buffer_.erase(0, fim + 1);
        return linha;
      }
      pollfd p{.fd = leitura_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, 60000) <= 0) return "";
      char bloco[4096];
      ssize_t n = read(leitura_, bloco, sizeof bloco);
      if (n <= 0) return "";
      buffer_.append(bloco, static_cast<std::size_t>(n));
    }
  }

  // The answer line of call `id` (a line whose "id" is `id`), keeping the lines read on the way.
  std::string resposta(const nlohmann::ordered_json& id) {
    for (;;) {
      std::string l = linha();
      if (l.empty()) return "";
      lidas_.push_back(l);
      auto j = nlohmann::ordered_json::parse(l);
      if (j.contains("id") && j["id"] == id) return l;
    }
  }

  // Ends the input, reads the output to its end (the lines go into `resto` when given) and waits for the
  // program; its exit status, or -1 when a signal ended it. Later calls give the same status.
  int terminar(std::vector<std::string>* resto = nullptr) {
    if (pid_ <= 0) return status_;
    close(escrita_);
    escrita_ = -1;
    for (std::string l = linha(); !l.empty(); l = linha())
      if (resto != nullptr) resto->push_back(l);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

  // Like `terminar`, and the program must have exited with 0; gives every remaining line.
  std::vector<std::string> encerrar() {
    std::vector<std::string> resto;
    const int status = terminar(&resto);
    EXPECT_EQ(status, 0);
    return resto;
  }

  const std::vector<std::string>& lidas() const { return lidas_; }

  // The program's pid while it runs (-1 once waited for).
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int escrita_ = -1;
  int leitura_ = -1;
  int status_ = -1;
  std::string buffer_;
  std::vector<std::string> lidas_;
};

}  // namespace cvl::teste
