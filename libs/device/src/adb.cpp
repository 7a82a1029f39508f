#include "cvl/device/adb.hpp"

#include <utility>

#include "cvl/core/texto.hpp"

namespace cvl::device {

namespace {

// A NUL would silently cut an argument short on its way into the child's argv.
Resultado<void> exigir_sem_nulo(const std::vector<std::string>& argumentos) {
  for (const auto& a : argumentos) {
    if (a.find('\0') != std::string::npos) {
      return std::unexpected(novo_erro(CodigoDeErro::invalid_argument, "argumento do adb com byte nulo"));
    }
  }
  return {};
}

}  // namespace

Resultado<SaidaDoProcesso> traduzir_falha_do_adb(std::expected<SaidaDoProcesso, FalhaDeProcesso> desfecho) {
  if (desfecho) return std::move(*desfecho);
  if (desfecho.error().nao_encontrado()) return std::unexpected(novo_erro(CodigoDeErro::adb_missing));
  return std::unexpected(novo_erro(CodigoDeErro::device_unreachable, desfecho.error().texto()));
}

Resultado<void> classificar_saida_adb(std::string_view erros, bool sucesso) {
  auto tem = [erros](std::string_view texto) { return erros.find(texto) != std::string_view::npos; };
  auto falha = [erros](CodigoDeErro codigo) {
    return std::unexpected(novo_erro(codigo, std::string(aparar(erros))));
  };
  if (tem("unknown package") || tem("not debuggable")) return falha(CodigoDeErro::not_debuggable);
  if (tem("device not found") || tem("no devices") || tem("device offline")) {
    return falha(CodigoDeErro::device_unreachable);
  }
  if (tem("Permission denied") || tem("device unauthorized")) return falha(CodigoDeErro::permission_denied);
  if (!sucesso) return falha(CodigoDeErro::device_unreachable);
  return {};
}

Resultado<std::string> rodar_adb_bruto(std::string_view caminho_adb,
                                       const std::vector<std::string>& argumentos) {
  CVL_TRY(exigir_sem_nulo(argumentos));
  auto saida = CVL_TRY(traduzir_falha_do_adb(rodar_processo(caminho_adb, argumentos)));
  CVL_TRY(classificar_saida_adb(utf8_com_perdas(saida.erros), saida.termino.sucesso()));
  return std::move(saida.saida);
}

Resultado<std::string> rodar_adb(std::string_view caminho_adb, const std::vector<std::string>& argumentos) {
  auto bruto = CVL_TRY(rodar_adb_bruto(caminho_adb, argumentos));
  return utf8_com_perdas(bruto);
}

Resultado<void> rodar_adb_por_linhas(std::string_view caminho_adb, const std::vector<std::string>& argumentos,
                                     const std::function<void(std::string_view)>& ao_ler_linha) {
  CVL_TRY(exigir_sem_nulo(argumentos));
  // A "\n" is never part of a multi-byte sequence, so each line decodes as it would inside the whole text.
  std::string pendente;
  const auto entregar = [&](std::string_view linha, bool com_fim) {
    if (com_fim && linha.ends_with('\r')) linha.remove_suffix(1);
    ao_ler_linha(utf8_com_perdas(linha));
  };
  auto saida =
      CVL_TRY(traduzir_falha_do_adb(rodar_processo(caminho_adb, argumentos, [&](std::string_view pedaco) {
        for (auto fim = pedaco.find('\n'); fim != std::string_view::npos; fim = pedaco.find('\n')) {
          if (pendente.empty()) {
            entregar(pedaco.substr(0, fim), true);
          } else {
            pendente.append(pedaco.substr(0, fim));
            entregar(pendente, true);
            pendente.clear();
          }
          pedaco.remove_prefix(fim + 1);
        }
        pendente.append(pedaco);
      })));
  if (!pendente.empty()) entregar(pendente, false);
  return classificar_saida_adb(utf8_com_perdas(saida.erros), saida.termino.sucesso());
}

std::optional<std::string_view> proxima_linha_nao_vazia(CursorDeLinhas& cursor) {
  while (cursor.resto_) {
    std::string_view resto = *cursor.resto_;
    const auto fim = resto.find('\n');
    std::string_view linha = resto.substr(0, fim);
    if (fim == std::string_view::npos) {
      cursor.resto_.reset();
    } else {
      cursor.resto_ = resto.substr(fim + 1);
      if (cursor.resto_->empty()) cursor.resto_.reset();
    }
    // A "\r" before the "\n" is white space, so trimming drops it with the rest.
    linha = aparar(linha);
    if (!linha.empty()) return linha;
  }
  return std::nullopt;
}

}  // namespace cvl::device
