// The device copies' records, in memory and on disk beside their folders, the one check of a copy, and the
// device database as the origin of its copy.
#include "copias_do_aparelho.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <utility>

#include "copias.hpp"
#include "cvl/core/panico.hpp"
#include "cvl/core/pastas.hpp"
#include "cvl/core/registro_em_disco.hpp"
#include "cvl/device/pastas_de_trabalho.hpp"
#include "cvl/device/saida_do_adb.hpp"

namespace cvl::desktop {
namespace fs = std::filesystem;
namespace {

// The record on disk of the device working folder of `ref` (`registro_do_aparelho`).
Resultado<fs::path> registro_da_pasta(const DatabaseRef& ref) {
  const fs::path base = CVL_TRY(device::pasta_base());
  return device::registro_do_aparelho(base, ref);
}

constexpr std::string_view kCabecalho = "cvl-copia-do-aparelho 1\n";

// Each field as its length, a blank, its bytes and a line feed: a path or a device's text may hold anything.
void acrescentar_campo(std::string& texto, std::string_view campo) {
  texto += std::to_string(campo.size());
  texto += ' ';
  texto += campo;
  texto += '\n';
}

std::optional<std::string_view> proximo_campo(std::string_view& texto) {
  std::size_t tamanho = 0;
  const auto [fim, erro] = std::from_chars(texto.data(), texto.data() + texto.size(), tamanho);
  if (erro != std::errc{} || fim == texto.data() || fim == texto.data() + texto.size() || *fim != ' ')
    return std::nullopt;
  texto.remove_prefix(static_cast<std::size_t>(fim - texto.data()) + 1);
  if (texto.size() <= tamanho || texto[tamanho] != '\n') return std::nullopt;
  const std::string_view campo = texto.substr(0, tamanho);
  texto.remove_prefix(tamanho + 1);
  return campo;
}

std::optional<std::uint64_t> numero(std::optional<std::string_view> campo) {
  std::uint64_t valor = 0;
  if (!campo || campo->empty()) return std::nullopt;
  const auto [fim, erro] = std::from_chars(campo->data(), campo->data() + campo->size(), valor);
  if (erro != std::errc{} || fim != campo->data() + campo->size()) return std::nullopt;
  return valor;
}

std::string texto_do_registro(const std::string& chave, const CopiaDeTrabalho& copia) {
  std::string texto(kCabecalho);
  acrescentar_campo(texto, chave);
  acrescentar_campo(texto, copia.pasta);
  acrescentar_campo(texto, copia.estado.assinatura);
  acrescentar_campo(texto, std::to_string(copia.estado.tamanho));
  acrescentar_campo(texto, copia.estado.modificado);
  if (copia.estado.wal) {
    acrescentar_campo(texto, std::to_string(copia.estado.wal->tamanho));
    acrescentar_campo(texto, copia.estado.wal->modificado);
  }
  return texto;
}

// The copy a record names, when it is the record of the database `chave`.
std::optional<CopiaDeTrabalho> registro_do_texto(const std::string& chave, std::string_view texto) {
  if (!texto.starts_with(kCabecalho)) return std::nullopt;
  texto.remove_prefix(kCabecalho.size());
  if (proximo_campo(texto) != std::optional<std::string_view>(chave)) return std::nullopt;
  const auto pasta = proximo_campo(texto);
  const auto assinatura = proximo_campo(texto);
  const auto tamanho = numero(proximo_campo(texto));
  const auto modificado = proximo_campo(texto);
  if (!pasta || !assinatura || !tamanho || !modificado) return std::nullopt;
  CopiaDeTrabalho copia{.estado = {.tamanho = *tamanho,
                                   .modificado = std::string(*modificado),
                                   .wal = std::nullopt,
                                   .assinatura = std::string(*assinatura)},
                        .pasta = std::string(*pasta)};
  if (!texto.empty()) {
    const auto wal_tamanho = numero(proximo_campo(texto));
    const auto wal_modificado = proximo_campo(texto);
    if (!wal_tamanho || !wal_modificado || !texto.empty()) return std::nullopt;
    copia.estado.wal =
        device::EstadoDeArquivo{.tamanho = *wal_tamanho, .modificado = std::string(*wal_modificado)};
  }
  return copia;
}

// Whether the record on disk of the folder of `ref` is `copia`: one that a pull wrote once it had made the
// folder whole, and that nothing changed the folder since (everything that does removes it first).
bool registrada_no_disco(const DatabaseRef& ref, const std::string& chave, const CopiaDeTrabalho& copia) {
  const auto arquivo = registro_da_pasta(ref);
  if (!arquivo) return false;
  const auto texto = ler_registro(*arquivo);
  return texto && registro_do_texto(chave, *texto) == copia;
}

// Without its record on disk a copy still serves the call that pulled it; the next use pulls again.
void registrar_no_disco(const DatabaseRef& ref, const std::string& chave, const CopiaDeTrabalho& copia) {
  const auto arquivo = registro_da_pasta(ref);
  if (!arquivo || criar_pastas(arquivo->parent_path())) return;
  (void)gravar_registro(*arquivo, texto_do_registro(chave, copia));
}

Resultado<void> apagar_do_disco(const DatabaseRef& ref) {
  const fs::path arquivo = CVL_TRY(registro_da_pasta(ref));
  if (::unlink(arquivo.c_str()) != 0 && errno != ENOENT) return std::unexpected(erro_de_io(errno));
  return {};
}

// A device database as the origin of its working copy: the copy is current while the device keeps the state
// recorded with it (`CopiasDoAparelho`), and a change goes back whole through the provider.
class OrigemNoAparelho final : public OrigemDaCopia {
 public:
  Resultado<std::optional<std::string>> em_dia(const Banco& banco) const override {
    return banco.cache.aparelho.em_dia(banco.provedor, banco.ref);
  }

  Resultado<std::string> obter(const Banco& banco, device::EstadoRemoto* estado) const override {
    return banco.cache.aparelho.obter(banco.provedor, banco.ref, estado);
  }

  Resultado<void> tomar(const Banco& banco, Uso uso, CopiaTravada& copia) const override {
    device::EstadoRemoto estado;
    copia.pasta = CVL_TRY(obter(banco, &estado));
    copia.estado = std::move(estado);
    // The copy is about to change, and the change may never reach the device (refused, failed, or the
    // process killed): from now on no process serves or pushes it as the device's content.
    if (uso != Uso::leitura) CVL_TRY(esquecer(banco.cache, banco.ref, banco.chave));
    return {};
  }

  std::string nome_principal(const DatabaseRef& ref) const override {
    return std::string(device::nome_do_arquivo(ref.path));
  }

  Resultado<void> devolver(device::Provedor& provedor, const DatabaseRef& ref, const CopiaTravada& copia,
                           const fs::path& /*principal*/) const override {
    if (!copia.estado) panico("uma copia de trabalho do aparelho sem o estado puxado chegou a uma devolucao");
    return provedor.devolver(ref, copia.pasta, copia.estado);
  }

  // The device's new state is noticed at the next use, which pulls again.
  void depois_da_devolucao(const Banco& /*banco*/, const CopiaTravada& /*copia*/) const override {}

  // The working copy gets the edit and goes back whole.
  Resultado<void> gravar_celula(const Banco& banco, const sqlite::Motor& motor, CopiaTravada& copia,
                                std::string_view tabela, std::int64_t rowid, std::string_view coluna,
                                const sqlite::Cell& valor,
                                const std::optional<sqlite::Cell>& anterior) const override {
    return concluir_escrita(banco.provedor, banco.cache, banco.ref, copia,
                            motor.gravar_celula(copia.pasta, tabela, rowid, coluna, valor, anterior));
  }

  Resultado<void> esquecer(CacheDeSnapshot& cache, const DatabaseRef& ref,
                           const std::string& /*chave*/) const override {
    return cache.aparelho.esquecer(ref);
  }
};

}  // namespace

std::optional<std::string> CopiasDoAparelho::pasta_em_dia(
    const std::unordered_map<std::string, CopiaDeTrabalho>& entradas, const DatabaseRef& ref,
    const device::EstadoRemoto& agora) {
  const std::string chave = device::identidade_do_banco(ref);
  if (auto it = entradas.find(chave);
      it != entradas.end() && it->second.estado == agora && registrada_no_disco(ref, chave, it->second)) {
    return it->second.pasta;
  }
  return std::nullopt;
}

Resultado<std::optional<std::string>> CopiasDoAparelho::em_dia(device::Provedor& provedor,
                                                               const DatabaseRef& ref) {
  const device::EstadoRemoto agora = CVL_TRY(provedor.estado_remoto(ref));
  return pasta_em_dia(*entradas_.travar(), ref, agora);
}

Resultado<std::string> CopiasDoAparelho::obter(device::Provedor& provedor, const DatabaseRef& ref,
                                               device::EstadoRemoto* estado) {
  const std::string chave = device::identidade_do_banco(ref);
  // Asked before the lock, so a slow device does not hold up the other databases' cache hits.
  device::EstadoRemoto agora = CVL_TRY(provedor.estado_remoto(ref));
  auto entradas = entradas_.travar();
  if (auto pasta = pasta_em_dia(*entradas, ref, agora)) {
    if (estado != nullptr) *estado = std::move(agora);
    return *pasta;
  }
  // Pulled under the lock: pulls are one at a time, and a second caller that saw the same change finds the
  // entry the first one made.
  entradas->erase(chave);
  CVL_TRY(apagar_do_disco(ref));
  auto puxada = provedor.baixar(ref);
  if (!puxada) return std::unexpected(std::move(puxada).error());
  if (estado != nullptr) *estado = puxada->estado;
  // The state the files were copied in, which a write-back of this copy expects to find on the device.
  CopiaDeTrabalho copia{.estado = std::move(puxada->estado), .pasta = std::move(puxada->pasta)};
  registrar_no_disco(ref, chave, copia);
  return entradas->insert_or_assign(chave, std::move(copia)).first->second.pasta;
}

Resultado<void> CopiasDoAparelho::esquecer(const DatabaseRef& ref) {
  entradas_.travar()->erase(device::identidade_do_banco(ref));
  return apagar_do_disco(ref);
}

bool CopiasDoAparelho::vazio() {
  return entradas_.travar()->empty();
}

const OrigemDaCopia& origem_no_aparelho() {
  static const OrigemNoAparelho origem;
  return origem;
}

}  // namespace cvl::desktop
