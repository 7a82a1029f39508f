// The readers of adb output and the pull's streamed copy.
#include "cvl/device/saida_do_adb.hpp"

#include <algorithm>
#include <utility>

#include "cvl/core/regras.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/device/adb.hpp"

namespace cvl::device {

namespace {

// A prefix longer than the text never matches, because substr clamps to the text's length.
bool comeca_com(std::string_view texto, std::string_view prefixo) {
  return texto.substr(0, prefixo.size()) == prefixo;
}

}  // namespace

// Each useful line is a serial, a state and optional key:value words. A header line such as one
// whose second word is "of" has an unknown state and is skipped, like any line of fewer than two
// words.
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
      // If a key appears twice, the later word wins. With no model word, the model falls back to
      // the serial below.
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

// The expected form is package|path|size. For example, "com.ex|./databases/a.db|4096" gives
// package com.ex, path databases/a.db and size 4096. A path that itself contains '|' leaves a
// non-decimal size, so the line is rejected.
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
  // Only files ending in .db pass. Their -wal and -journal companions are filtered out here.
  if (!tem_extensao_db(caminho)) return std::nullopt;
  return LinhaDeVarredura{.pacote = std::move(*pacote), .caminho = std::string(caminho), .tamanho = *tamanho};
}

// The extension must be exactly two characters after the last dot in the last path part, matched
// in either case. "a.DB" and ".db" pass, while "a.db-wal" and "a.sqlite" do not.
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
    // This expects at least eight columns in the style of a long ls listing, with the size as the
    // fifth word. The name is everything after the seventh word, so names with inner spaces
    // survive.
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
  // A missing or non-decimal size reads as 0. The time word is kept as raw text.
  if (!ws.empty()) estado.tamanho = ler_decimal_u64(ws[0]).value_or(0);
  if (ws.size() > 1) estado.modificado = std::string(ws[1]);
  return estado;
}

// The whole trimmed line is kept as the signature for later comparison. The first '|' segment
// describes the main file, and the second describes the WAL file unless it is empty or "-". Any
// further segments count only in the signature.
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

namespace cvl::device {

namespace {

// The explicit length keeps the trailing NUL, so the check covers all 16 header bytes of an SQLite
// file.
constexpr std::string_view kCabecalhoSqlite{"SQLite format 3\0", 16};
// A line of a pull's answer: a state line is well under 1 KiB.
constexpr std::size_t kMaiorLinhaDaCopia = std::size_t{64} << 10;

// The default argument is evaluated at the call site, so the error records where the caller raised
// it.
Erro arquivo_ilegivel(std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::permission_denied, "arquivo do aparelho vazio ou ilegivel", onde);
}

Erro resposta_incompleta(std::source_location onde = std::source_location::current()) {
  return novo_erro(CodigoDeErro::device_unreachable, "resposta do aparelho incompleta", onde);
}

}  // namespace

// These marker lines turn a device-side refusal into a specific error. Any other line returns
// nullopt and is left to the caller.
std::optional<Erro> recusa_do_aparelho(std::string_view linha) {
  linha = aparar(linha);
  if (linha == "cvl:ausente") {
    return novo_erro(CodigoDeErro::database_not_found, "o banco nao existe mais no aparelho");
  }
  if (linha == "cvl:nao-comum") {
    return novo_erro(CodigoDeErro::permission_denied,
                     "o banco no aparelho nao e um arquivo comum; nada foi copiado");
  }
  if (linha == "cvl:ilegivel") return arquivo_ilegivel();
  if (linha == "cvl:instavel") {
    return novo_erro(CodigoDeErro::database_locked,
                     "o banco mudou no aparelho durante a copia; tente de novo");
  }
  return std::nullopt;
}

// It reads up to four '|'-separated segments, taking the first word of each. An empty segment or
// "-" leaves the slot empty, and any other non-decimal word rejects the whole line. For example,
// "4096 x|-|512 y" gives {4096, none, 512, none}, and segments past the fourth are ignored.
std::optional<std::array<std::optional<std::uint64_t>, 4>> tamanhos_do_estado(std::string_view linha) {
  std::array<std::optional<std::uint64_t>, 4> tamanhos{};
  for (auto& tamanho : tamanhos) {
    const auto barra = linha.find('|');
    const auto ws = palavras(linha.substr(0, barra));
    if (!ws.empty() && ws[0] != "-") {
      tamanho = ler_decimal_u64(ws[0]);
      if (!tamanho) return std::nullopt;
    }
    if (barra == std::string_view::npos) break;
    linha.remove_prefix(barra + 1);
  }
  return tamanhos;
}

Resultado<void> LeitorDaCopia::ler(std::string_view pedaco) {
  // inicio_ records whether any byte ever arrived, which terminar uses to tell silence from a
  // finished copy.
  if (!pedaco.empty()) inicio_ = false;
  while (!pedaco.empty()) {
    if (em_queixa_) {
      // Once the answer is known not to be ours, every later byte only feeds the complaint text,
      // capped at kErrosGuardados.
      queixa_.append(pedaco.substr(0, kErrosGuardados - std::min(kErrosGuardados, queixa_.size())));
      return {};
    }
    if (aberto_ != 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(restam_, pedaco.size()));
      // Only the first 16 bytes of the 'm' file are kept, for the header check at cvl:fim.
      if (aberto_ == 'm' && cabecalho_.size() < kCabecalhoSqlite.size()) {
        cabecalho_.append(pedaco.substr(0, std::min(n, kCabecalhoSqlite.size() - cabecalho_.size())));
      }
      CVL_TRY(destino_.escrever(pedaco.substr(0, n)));
      pedaco.remove_prefix(n);
      restam_ -= n;
      if (restam_ == 0) {
        aberto_ = 0;
        CVL_TRY(destino_.fechar());
      }
      continue;
    }
    // After cvl:fim, any byte outside a file body makes the answer malformed.
    if (terminada_) return std::unexpected(resposta_incompleta());
    const auto fim = pedaco.find('\n');
    const std::string_view parte = pedaco.substr(0, fim);
    // The first line is judged as soon as it has a newline or four characters. Text that does not
    // start with "cvl:" is taken as a complaint. The buffered part moves into queixa_, and
    // continue sends the rest of this chunk, parte included, after it.
    if (primeira_linha_ && (fim != std::string_view::npos || linha_.size() + parte.size() >= 4)) {
      primeira_linha_ = false;
      constexpr std::string_view kNosso = "cvl:";
      const std::string inicio = linha_ + std::string(parte.substr(0, kNosso.size()));
      if (!inicio.starts_with(kNosso)) {
        em_queixa_ = true;
        queixa_ = std::exchange(linha_, {});
        continue;
      }
    }
    // The limit stops a body without newlines from growing linha_ without bound.
    if (linha_.size() + parte.size() > kMaiorLinhaDaCopia) return std::unexpected(resposta_incompleta());
    if (fim == std::string_view::npos) {
      linha_.append(parte);
      return {};
    }
    pedaco.remove_prefix(fim + 1);
    // A line found whole in one chunk is parsed without copying; otherwise it is joined with the
    // buffered start.
    if (linha_.empty()) {
      CVL_TRY(ler_linha(parte));
    } else {
      linha_.append(parte);
      const std::string linha = std::exchange(linha_, {});
      CVL_TRY(ler_linha(linha));
    }
  }
  return {};
}

Resultado<void> LeitorDaCopia::ler_linha(std::string_view linha) {
  if (auto recusa = recusa_do_aparelho(linha)) return std::unexpected(std::move(*recusa));
  constexpr std::string_view kAntes = "cvl:antes ";
  if (linha.starts_with(kAntes)) {
    // A second "cvl:antes" is accepted only after "cvl:de-novo" has closed the attempt before it.
    if (em_tentativa_) return std::unexpected(resposta_incompleta());
    const auto tamanhos = tamanhos_do_estado(linha.substr(kAntes.size()));
    // Slot 0 must hold a size, and a new attempt discards everything the destination and this
    // reader took from the previous one.
    if (!tamanhos || !(*tamanhos)[0]) return std::unexpected(resposta_incompleta());
    CVL_TRY(destino_.recomecar());
    em_tentativa_ = true;
    tamanhos_ = *tamanhos;
    recebidos_ = {};
    cabecalho_.clear();
    estado_ = ler_estado_remoto(linha.substr(kAntes.size()));
    return {};
  }
  if (!em_tentativa_) return std::unexpected(resposta_incompleta());
  if (linha == "cvl:de-novo") {
    em_tentativa_ = false;
    return {};
  }
  if (linha == "cvl:fim") {
    for (std::size_t i = 0; i < tamanhos_.size(); ++i) {
      if (tamanhos_[i] && !recebidos_[i]) return std::unexpected(resposta_incompleta());
    }
    // The copy is rejected as unreadable when the first 16 bytes of 'm' are not the SQLite header,
    // including when 'm' was shorter than that.
    if (cabecalho_ != kCabecalhoSqlite) return std::unexpected(arquivo_ilegivel());
    terminada_ = true;
    return {};
  }
  const auto ws = palavras(linha);
  // A file header needs three words: the marker, a single letter found in kLetras, and a decimal
  // size. The letter must not have been received yet in this attempt, and the size must equal the
  // one announced by cvl:antes.
  const auto i = ws.size() == 3 && ws[0] == "cvl:arquivo" && ws[1].size() == 1 ? kLetras.find(ws[1][0])
                                                                               : std::string_view::npos;
  if (i == std::string_view::npos || recebidos_[i] || !tamanhos_[i] ||
      ler_decimal_u64(ws[2]) != tamanhos_[i]) {
    return std::unexpected(resposta_incompleta());
  }
  recebidos_[i] = true;
  CVL_TRY(destino_.abrir(kLetras[i]));
  restam_ = *tamanhos_[i];
  // A zero-length file is opened and closed at once, since no body bytes will follow.
  if (restam_ == 0) return destino_.fechar();
  aberto_ = kLetras[i];
  return {};
}

Resultado<EstadoRemoto> LeitorDaCopia::terminar() {
  // A complaint, or no output at all, goes to the adb error classifier first. That classifier may
  // return a more specific error, and otherwise the file is reported unreadable.
  if (em_queixa_ || inicio_) {
    // What is not ours is a complaint of run-as or of adb.
    CVL_TRY(classificar_saida_adb(utf8_com_perdas(queixa_), true));
    return std::unexpected(arquivo_ilegivel());
  }
  // Success needs cvl:fim, no file body still open and no unterminated line. Only then is the
  // state from the last cvl:antes returned.
  if (!terminada_ || aberto_ != 0 || !linha_.empty()) return std::unexpected(resposta_incompleta());
  return estado_;
}

}  // namespace cvl::device
