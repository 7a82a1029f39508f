// The command harness as a child process, for the integration tests: one call line in, one output line
// out at a time. Not thread-safe; one test drives one harness.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace cvl::teste {

using Json = nlohmann::ordered_json;

// One call line, {"id", "cmd", "args"}.
inline Json chamada(const Json& id, std::string_view cmd, Json args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

class Harness {
 public:
  // `prefixo`: a program that runs the harness (setpriv); `ambiente`: variables set (or, empty, removed).
  Harness(const std::map<std::string, std::string>& ambiente, std::vector<std::string> prefixo = {}) {
    int entrada[2];
    int saida[2];
    EXPECT_EQ(pipe2(entrada, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(saida, O_CLOEXEC), 0);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_adddup2(&acoes, entrada[0], 0);
    posix_spawn_file_actions_adddup2(&acoes, saida[1], 1);

    std::vector<std::string> argv = std::move(prefixo);
    argv.emplace_back(CVL_HARNESS);
    std::vector<char*> args;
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
    for (const auto& [k, v] : env)
      pares.push_back(k + "=" + v);
    std::vector<char*> envp;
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

  ~Harness() {
    if (escrita_ >= 0) close(escrita_);
    if (leitura_ >= 0) close(leitura_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  void enviar(const Json& chamada) { enviar_linha(chamada.dump()); }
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
  void enviar(const Json& id, std::string_view cmd, Json args) { enviar(chamada(id, cmd, std::move(args))); }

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

  // The answer line of call `id`, keeping the lines read on the way.
  std::string resposta(const Json& id) {
    for (;;) {
      std::string l = linha();
      if (l.empty()) return "";
      lidas_.push_back(l);
      Json j = Json::parse(l);
      if (j.contains("id") && j["id"] == id) return l;
    }
  }

  // Ends the input and gives every remaining line; the exit status is checked.
  std::vector<std::string> encerrar() {
    close(escrita_);
    escrita_ = -1;
    std::vector<std::string> resto;
    for (std::string l = linha(); !l.empty(); l = linha())
      resto.push_back(l);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return resto;
  }

  const std::vector<std::string>& lidas() const { return lidas_; }

 private:
  pid_t pid_ = -1;
  int escrita_ = -1;
  int leitura_ = -1;
  std::string buffer_;
  std::vector<std::string> lidas_;
};

// The source line in "origem" changes with every edit; the tests compare the rest of the record as text.
inline std::string sem_origem(std::string linha) {
  static const std::regex origem(R"("origem":"[^"]*:[0-9]+")");
  return std::regex_replace(linha, origem, R"("origem":"*")");
}

}  // namespace cvl::teste
