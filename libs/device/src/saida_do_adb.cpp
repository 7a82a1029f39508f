#include "cvl/device/saida_do_adb.hpp"

#include "cvl/core/regras.hpp"
#include "cvl/core/texto.hpp"

namespace cvl::device {

namespace {

bool comeca_com(std::string_view texto, std::string_view prefixo) {
  return texto.substr(0, prefixo.size()) == prefixo;
}

}  // namespace

std::vector<Device> ler_aparelhos(std::string_view saida) {
  std::vector<Device> aparelhos;
  for (std::string_view linha : linhas(saida)) {
    const auto ws = palavras(aparar(linha));
    if (ws.size() < 2) continue;
    EstadoDoAparelho estado;
    if (ws[1] == "device") {
      estado = EstadoDoAparelho::device;
    } else if (ws[1] == "unauthorized") {
      estado = EstadoDoAparelho::unauthorized;
    } else if (ws[1] == "offline") {
      estado = EstadoDoAparelho::offline;
    } else {
      continue;
    }
    std::optional<std::string> model;
    std::string brand;
    for (std::size_t i = 2; i < ws.size(); ++i) {
      if (comeca_com(ws[i], "model:")) model = std::string(ws[i].substr(6));
      if (comeca_com(ws[i], "device:")) brand = std::string(ws[i].substr(7));
    }
    aparelhos.push_back(Device{.id = std::string(ws[0]),
                               .model = model.value_or(std::string(ws[0])),
                               .brand = std::move(brand),
                               .state = estado,
                               .platform = Plataforma::android});
  }
  return aparelhos;
}

std::optional<LinhaDeVarredura> ler_linha_de_varredura(std::string_view linha) {
  linha = aparar(linha);
  const auto primeira = linha.find('|');
  if (primeira == std::string_view::npos) return std::nullopt;
  auto pacote = validar_pacote(linha.substr(0, primeira));
  if (!pacote) return std::nullopt;
  const std::string_view resto = linha.substr(primeira + 1);
  const auto segunda = resto.find('|');
  if (segunda == std::string_view::npos) return std::nullopt;
  std::string_view caminho = resto.substr(0, segunda);
  const auto tamanho = ler_decimal_u64(aparar(resto.substr(segunda + 1)));
  if (!tamanho) return std::nullopt;
  if (comeca_com(caminho, "./")) caminho.remove_prefix(2);
  if (!tem_extensao_db(caminho)) return std::nullopt;
  return LinhaDeVarredura{.pacote = std::move(*pacote), .caminho = std::string(caminho), .tamanho = *tamanho};
}

bool tem_extensao_db(std::string_view caminho) {
  const std::string_view nome = nome_do_arquivo(caminho);
  const auto ponto = nome.rfind('.');
  if (ponto == std::string_view::npos || nome.size() - ponto != 3) return false;
  auto eh = [](char c, char minuscula) { return c == minuscula || c == minuscula - 'a' + 'A'; };
  return eh(nome[ponto + 1], 'd') && eh(nome[ponto + 2], 'b');
}

std::vector<EntradaDeListagem> ler_listagem(std::string_view texto) {
  std::vector<EntradaDeListagem> entradas;
  for (std::string_view linha : linhas(texto)) {
    // Only the end is trimmed here; `palavras` skips any leading white space.
    const std::string_view aparada = aparar(linha);
    if (aparada.empty()) continue;
    linha = linha.substr(0, static_cast<std::size_t>(aparada.data() + aparada.size() - linha.data()));
    const auto ws = palavras(linha);
    if (ws.size() < 8) continue;
    const auto tamanho = ler_decimal_u64(ws[4]);
    if (!tamanho) continue;
    const std::size_t fim_da_setima = static_cast<std::size_t>(ws[6].data() + ws[6].size() - linha.data());
    entradas.push_back(
        EntradaDeListagem{.nome = std::string(aparar(linha.substr(fim_da_setima))), .tamanho = *tamanho});
  }
  return entradas;
}

std::string_view nome_do_arquivo(std::string_view caminho) {
  const auto barra = caminho.rfind('/');
  return barra == std::string_view::npos ? caminho : caminho.substr(barra + 1);
}

EstadoDeArquivo ler_linha_de_estado(std::string_view linha) {
  const auto ws = palavras(linha);
  EstadoDeArquivo estado;
  if (!ws.empty()) estado.tamanho = ler_decimal_u64(ws[0]).value_or(0);
  if (ws.size() > 1) estado.modificado = std::string(ws[1]);
  return estado;
}

EstadoRemoto ler_estado_remoto(std::string_view linha) {
  EstadoRemoto estado;
  estado.assinatura = std::string(aparar(linha));
  std::string_view resto = estado.assinatura;
  const auto barra = resto.find('|');
  const EstadoDeArquivo principal = ler_linha_de_estado(resto.substr(0, barra));
  estado.tamanho = principal.tamanho;
  estado.modificado = principal.modificado;
  if (barra == std::string_view::npos) return estado;
  resto.remove_prefix(barra + 1);
  const std::string_view wal = aparar(resto.substr(0, resto.find('|')));
  if (!wal.empty() && wal != "-") estado.wal = ler_linha_de_estado(wal);
  return estado;
}

}  // namespace cvl::device
