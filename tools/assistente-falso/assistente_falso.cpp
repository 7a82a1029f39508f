// cvl-assistente-falso: a stand-in for a command-line assistant, for tests only. It is steered entirely by
// its environment and its arguments, and talks to our MCP server for real.
//
// Where it is: <build folder>/tools/assistente-falso/cvl-assistente-falso (the CMake target
// `cvl-assistente-falso`). Point a catalogue entry's `comando` at that path (or put it, named like the
// assistant, into $HOME/.local/bin or a PATH folder).
//
// What it does, in this order:
//  1. When CVL_FALSO_REGISTRO names a file, appends one JSON line to it:
//       {"argv": [every argument after the program name], "pasta": <working folder>, "pid": n, "pgid": n,
//        "mcp": null | {"caminho": p, "modo": "0600", "conteudo": <the file's text>}}
//     "mcp" describes the file named by the argument after "--mcp-config" (null without one).
//  2. As the real claude does, "auth status" (exactly those two arguments) prints the account state and ends:
//     the text of CVL_FALSO_CONTA when set (exit 0), else {"loggedIn":false} (exit 1); "auth login" exits 0.
//     So the fake can stand in for the built-in entry as $HOME/.local/bin/claude with no catalogue file.
//  3. Otherwise runs a script: the file given by the arguments "--roteiro <file>" when present, else the file
//  named by
//     CVL_FALSO_ROTEIRO; without either it exits 0 at once. A script is JSON lines, one step each, run in
//     order (an empty line is skipped):
//       {"saida": t}               writes the text t to stdout exactly (no line end added)
//       {"saida_arquivo": p}       writes the bytes of file p to stdout, byte for byte (fixtures with CR LF,
//                                  invalid UTF-8, escape sequences, no final line end, very long lines)
//       {"erros": t}               writes t to stderr
//       {"erros_arquivo": p}       writes the bytes of file p to stderr
//       {"ferramenta": nome, "argumentos": {...}, "id": i}
//                                  prints the tool_use line of "mcp__corvalen__<nome>" with id i (as a
//                                  stream-json assistant prints it), makes the real "tools/call" request to
//                                  the server named in the --mcp-config file with its bearer token (after
//                                  "initialize"), and prints the tool_result line with the tool's text
//       {"resultado": t, "erro": b} prints the final result line {"type":"result",...,"is_error":b}
//       {"esperar_arquivo": p}     waits until file p exists (tests use it to hold the run at a known point);
//                                  with "ate_ms": n it gives up after n ms (exit 70)
//       {"criar_arquivo": p, "texto": t}  writes t into file p (created or replaced)
//       {"saida_repetida": t, "vezes": n}  writes t to stdout n times (a flood; no line end added)
//       {"erros_repetidos": t, "vezes": n} the same on stderr
//       {"neto": p}                forks a grandchild that keeps stdout and stderr open and sleeps for an
//                                  hour; its pid is written into file p first; with "sessao": true the
//                                  grandchild first leaves for a session of its own (setsid)
//       {"dormir": ms}             sleeps
//       {"sair": code}             exits with that code
//       {"sinal": n}               kills itself with signal n
//     In every file path of a step, "{pid}" stands for the fake's own pid. After the last step it exits 0. A
//     step it cannot carry out (a server that does not answer, a file that cannot be read) writes
//     "cvl-assistente-falso: ..." to stderr and exits 70.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

[[noreturn]] void desistir(const std::string& motivo) {
  std::fprintf(stderr, "cvl-assistente-falso: %s\n", motivo.c_str());
  std::_Exit(70);
}

void escrever(int fd, const std::string& bytes) {
  std::size_t feito = 0;
  while (feito < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + feito, bytes.size() - feito);
    if (n <= 0) return;  // the reader went away: nothing more to say
    feito += static_cast<std::size_t>(n);
  }
}

void linha_json(const json& valor) {
  escrever(STDOUT_FILENO, valor.dump() + "\n");
}

std::string ler_arquivo(const fs::path& caminho) {
  std::ifstream entrada(caminho, std::ios::binary);
  if (!entrada) desistir("nao li " + caminho.string());
  std::ostringstream texto;
  texto << entrada.rdbuf();
  return texto.str();
}

std::string valor_apos(const std::vector<std::string>& argv, const std::string& opcao) {
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == opcao) return argv[i + 1];
  }
  return "";
}

void registrar(const std::vector<std::string>& argv) {
  const char* registro = std::getenv("CVL_FALSO_REGISTRO");
  if (registro == nullptr || *registro == '\0') return;
  json linha{
      {"argv", argv}, {"pasta", fs::current_path().string()}, {"pid", ::getpid()}, {"pgid", ::getpgrp()}};
  const std::string mcp = valor_apos(argv, "--mcp-config");
  if (mcp.empty()) {
    linha["mcp"] = nullptr;
  } else {
    struct stat st {};
    char modo[8] = "";
    if (::stat(mcp.c_str(), &st) == 0) std::snprintf(modo, sizeof modo, "%04o", st.st_mode & 07777);
    linha["mcp"] = {{"caminho", mcp}, {"modo", modo}, {"conteudo", ler_arquivo(mcp)}};
  }
  std::ofstream(registro, std::ios::app)
      << linha.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// The MCP client.

struct Servidor {
  std::string host;
  int porta = 0;
  std::string caminho;
  std::string autorizacao;
};

Servidor servidor_da_configuracao(const std::string& arquivo) {
  if (arquivo.empty()) desistir("sem --mcp-config");
  const json configuracao = json::parse(ler_arquivo(arquivo), nullptr, false);
  if (configuracao.is_discarded()) desistir("configuracao MCP nao e JSON");
  const json& entrada = configuracao["mcpServers"]["corvalen"];
  const std::string url = entrada.value("url", "");
  const std::string prefixo = "http://";
  if (!url.starts_with(prefixo)) desistir("url inesperada: " + url);
  const auto barra = url.find('/', prefixo.size());
  const std::string autoridade = url.substr(prefixo.size(), barra - prefixo.size());
  const auto dois_pontos = autoridade.rfind(':');
  Servidor s;
  s.host = autoridade.substr(0, dois_pontos);
  s.porta = std::stoi(autoridade.substr(dois_pontos + 1));
  s.caminho = barra == std::string::npos ? "/" : url.substr(barra);
  s.autorizacao = entrada["headers"].value("Authorization", "");
  return s;
}

// One POST of a JSON-RPC message; the answer's body (the server closes the connection after it).
std::string postar(const Servidor& s, const json& mensagem) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_port = htons(static_cast<uint16_t>(s.porta));
  if (::inet_pton(AF_INET, s.host.c_str(), &endereco.sin_addr) != 1) desistir("host: " + s.host);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) desistir("connect");
  const std::string corpo = mensagem.dump();
  std::string pedido =
      "POST " + s.caminho + " HTTP/1.1\r\nHost: " + s.host + ":" + std::to_string(s.porta) +
      "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" +
      "Authorization: " + s.autorizacao + "\r\nContent-Length: " + std::to_string(corpo.size()) +
      "\r\nConnection: close\r\n\r\n" + corpo;
  escrever(fd, pedido);
  std::string resposta;
  char bloco[8192];
  ssize_t n;
  while ((n = ::read(fd, bloco, sizeof bloco)) > 0)
    resposta.append(bloco, static_cast<std::size_t>(n));
  ::close(fd);
  const auto fim = resposta.find("\r\n\r\n");
  if (fim == std::string::npos) desistir("resposta HTTP sem cabecalho");
  return resposta.substr(fim + 4);
}

json chamar_ferramenta(const Servidor& s, const std::string& nome, const json& argumentos) {
  (void)postar(s, json{{"jsonrpc", "2.0"},
                       {"id", 1},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", "2025-06-18"},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", "cvl-assistente-falso"}, {"version", "1"}}}}}});
  (void)postar(s, json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  const std::string corpo = postar(s, json{{"jsonrpc", "2.0"},
                                           {"id", 2},
                                           {"method", "tools/call"},
                                           {"params", {{"name", nome}, {"arguments", argumentos}}}});
  const json resposta = json::parse(corpo, nullptr, false);
  if (resposta.is_discarded() || !resposta.contains("result")) desistir("tools/call sem result: " + corpo);
  return resposta["result"];
}

// The steps of a script.

void ferramenta(const json& passo, const std::vector<std::string>& argv) {
  const std::string nome = passo.at("ferramenta").get<std::string>();
  const std::string id = passo.value("id", "toolu_" + nome);
  const json argumentos = passo.value("argumentos", json::object());
  linha_json({{"type", "assistant"},
              {"message",
               {{"role", "assistant"},
                {"content", json::array({{{"type", "tool_use"},
                                          {"id", id},
                                          {"name", "mcp__corvalen__" + nome},
                                          {"input", argumentos}}})}}}});
  const Servidor s = servidor_da_configuracao(valor_apos(argv, "--mcp-config"));
  const json resultado = chamar_ferramenta(s, nome, argumentos);
  linha_json({{"type", "user"},
              {"message",
               {{"role", "user"},
                {"content", json::array({{{"type", "tool_result"},
                                          {"tool_use_id", id},
                                          {"content", resultado.value("content", json::array())},
                                          {"is_error", resultado.value("isError", false)}}})}}}});
}

void repetir(int fd, const std::string& texto, long vezes) {
  std::string bloco;
  long por_bloco = std::max<long>(1, 65536 / static_cast<long>(std::max<std::size_t>(texto.size(), 1)));
  for (long i = 0; i < por_bloco; ++i)
    bloco += texto;
  for (; vezes >= por_bloco; vezes -= por_bloco)
    escrever(fd, bloco);
  for (; vezes > 0; --vezes)
    escrever(fd, texto);
}

void neto(const std::string& arquivo_do_pid, bool sessao) {
  const pid_t pid = ::fork();
  if (pid < 0) desistir("fork");
  if (pid == 0) {
    if (sessao) ::setsid();
    std::ofstream(arquivo_do_pid) << ::getpid() << "\n";
    ::sleep(3600);
    std::_Exit(0);
  }
  // The parent goes on only once the pid is on disk, so a test can look for it.
  while (!fs::exists(arquivo_do_pid) || fs::file_size(arquivo_do_pid) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The path under `chave`, with "{pid}" replaced by our pid.
std::string caminho(const json& passo, const char* chave) {
  std::string texto = passo[chave].get<std::string>();
  const std::string marca = "{pid}";
  for (auto p = texto.find(marca); p != std::string::npos; p = texto.find(marca))
    texto.replace(p, marca.size(), std::to_string(::getpid()));
  return texto;
}

void executar(const json& passo, const std::vector<std::string>& argv) {
  if (passo.contains("saida")) {
    escrever(STDOUT_FILENO, passo["saida"].get<std::string>());
  } else if (passo.contains("saida_arquivo")) {
    escrever(STDOUT_FILENO, ler_arquivo(caminho(passo, "saida_arquivo")));
  } else if (passo.contains("erros_arquivo")) {
    escrever(STDERR_FILENO, ler_arquivo(caminho(passo, "erros_arquivo")));
  } else if (passo.contains("erros")) {
    escrever(STDERR_FILENO, passo["erros"].get<std::string>());
  } else if (passo.contains("ferramenta")) {
    ferramenta(passo, argv);
  } else if (passo.contains("resultado")) {
    linha_json({{"type", "result"},
                {"subtype", "success"},
                {"is_error", passo.value("erro", false)},
                {"result", passo["resultado"]}});
  } else if (passo.contains("esperar_arquivo")) {
    const fs::path p = caminho(passo, "esperar_arquivo");
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(passo.value("ate_ms", 0));
    while (!fs::exists(p)) {
      if (passo.contains("ate_ms") && std::chrono::steady_clock::now() >= limite)
        desistir("nao veio " + p.string());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } else if (passo.contains("criar_arquivo")) {
    std::ofstream(caminho(passo, "criar_arquivo")) << passo.value("texto", "");
  } else if (passo.contains("saida_repetida")) {
    repetir(STDOUT_FILENO, passo["saida_repetida"].get<std::string>(), passo.value("vezes", 1L));
  } else if (passo.contains("erros_repetidos")) {
    repetir(STDERR_FILENO, passo["erros_repetidos"].get<std::string>(), passo.value("vezes", 1L));
  } else if (passo.contains("neto")) {
    neto(caminho(passo, "neto"), passo.value("sessao", false));
  } else if (passo.contains("dormir")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(passo["dormir"].get<int>()));
  } else if (passo.contains("sair")) {
    std::fflush(nullptr);
    std::_Exit(passo["sair"].get<int>());
  } else if (passo.contains("sinal")) {
    std::signal(passo["sinal"].get<int>(), SIG_DFL);
    ::raise(passo["sinal"].get<int>());
  } else {
    desistir("passo desconhecido: " + passo.dump());
  }
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a test tool, ended by std::terminate on what escapes
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  registrar(args);
  if (args == std::vector<std::string>{"auth", "status"}) {
    const char* conta = std::getenv("CVL_FALSO_CONTA");
    if (conta != nullptr) {
      escrever(STDOUT_FILENO, std::string(conta) + "\n");
      return 0;
    }
    escrever(STDOUT_FILENO, "{\"loggedIn\":false}\n");
    return 1;
  }
  if (args == std::vector<std::string>{"auth", "login"}) return 0;
  std::string roteiro = valor_apos(args, "--roteiro");
  if (roteiro.empty()) {
    const char* ambiente = std::getenv("CVL_FALSO_ROTEIRO");
    if (ambiente != nullptr) roteiro = ambiente;
  }
  if (roteiro.empty()) return 0;
  std::istringstream linhas(ler_arquivo(roteiro));
  std::string linha;
  while (std::getline(linhas, linha)) {
    if (linha.find_first_not_of(" \t\r") == std::string::npos) continue;
    const json passo = json::parse(linha, nullptr, false);
    if (passo.is_discarded()) desistir("passo nao e JSON: " + linha);
    executar(passo, args);
  }
  return 0;
}
