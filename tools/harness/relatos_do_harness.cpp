// The reading of the harness's report store options over the built-in settings.
#include "relatos_do_harness.hpp"

#include <string_view>

// Copies argv[0] into `resto`, then takes each known report-store option and its value into the
// built-in store settings, passing every other argument through in order. A trailing null lets
// `resto` serve as the argv of the next reader.
std::optional<cvl::relato::ConfiguracaoDaLoja> relatos_do_harness(int argc, char** argv,
                                                                  std::vector<char*>& resto,
                                                                  std::string& motivo) {
  cvl::relato::ConfiguracaoDaLoja loja = cvl::relato::configuracao_embutida();
  // An argc of 0 leaves `resto` holding only the final null.
  resto.assign(argv, argv + (argc > 0 ? 1 : 0));
  for (int i = 1; i < argc; ++i) {
    const std::string_view opcao = argv[i];
    std::string* destino = nullptr;
    if (opcao == "--relatos-projeto") destino = &loja.projeto;
    if (opcao == "--relatos-chave") destino = &loja.chave_da_api;
    if (opcao == "--relatos-cadastro") destino = &loja.cadastro;
    if (opcao == "--relatos-token") destino = &loja.token;
    if (opcao == "--relatos-documentos") destino = &loja.documentos;
    if (destino == nullptr) {
      resto.push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) {
      motivo = "falta o valor de " + std::string(opcao);
      return std::nullopt;
    }
    *destino = argv[++i];
  }
  // The null is not counted as an argument: main passes `resto.size() - 1` as argc.
  resto.push_back(nullptr);
  return loja;
}
