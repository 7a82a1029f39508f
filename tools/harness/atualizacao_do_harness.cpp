// The reading of the harness's updater options over the built-in settings.
#include "atualizacao_do_harness.hpp"

#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>

// Builds the updater service from the built-in configuration, then reads argv as option–value
// pairs that overwrite the feed, public key or CA text or set the install target. Its restart hook
// never launches the target: it prints one JSON line naming it and ends the process with 0. On an
// unknown option, or one with no value after it, `motivo` is filled and nothing is returned.
std::optional<cvl::atualizacao::ServicoDeAtualizacao> servico_do_harness(int argc, char** argv,
                                                                         std::string& motivo) {
  cvl::atualizacao::ServicoDeAtualizacao servico{
      .configuracao = cvl::atualizacao::configuracao_embutida(),
      .alvo = {},
      .reiniciar = [](const std::filesystem::path& alvo) -> cvl::Erro {
        // The replace handler keeps dump from throwing when the path's bytes are not valid UTF-8.
        const std::string linha = nlohmann::json{{"reinicio", alvo.string()}}.dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace) +
                                  "\n";
        std::fwrite(linha.data(), 1, linha.size(), stdout);
        std::fflush(stdout);
        _exit(0);
      }};
  for (int i = 1; i < argc; ++i) {
    const std::string_view opcao = argv[i];
    std::string* destino = nullptr;
    std::string alvo;
    if (opcao == "--atualizacao-feed") destino = &servico.configuracao.feed;
    if (opcao == "--atualizacao-chave") destino = &servico.configuracao.chave_publica;
    if (opcao == "--atualizacao-ca") destino = &servico.configuracao.ca;
    if (opcao == "--atualizacao-alvo") destino = &alvo;
    if (destino == nullptr) {
      motivo = "opcao desconhecida: " + std::string(opcao);
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      motivo = "falta o valor de " + std::string(opcao);
      return std::nullopt;
    }
    *destino = argv[++i];
    // Only this option sets `servico.alvo`, so without it the target stays empty; a repeated
    // option keeps the last value.
    if (destino == &alvo) servico.alvo = alvo;
  }
  return servico;
}
