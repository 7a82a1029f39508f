// The streamed answer of a pull, cut into pieces of a size the first byte chooses, as adb may hand it over:
// whatever it holds, the reader writes only into a file it opened, and an answer it takes whole has a main
// file that begins with the SQLite header.
#include "alvo.hpp"

#include <map>
#include <string>

#include "cvl/device/saida_do_adb.hpp"

namespace {

// Keeps what a pull would write, checking the order of the calls.
class Arquivos final : public cvl::device::LeitorDaCopia::Destino {
 public:
  cvl::Resultado<void> recomecar() override {
    cvl::fuzz::exigir(aberto_ == 0, "recomeca com um arquivo aberto");
    arquivos_.clear();
    return {};
  }
  cvl::Resultado<void> abrir(char letra) override {
    cvl::fuzz::exigir(aberto_ == 0, "abre com outro aberto");
    cvl::fuzz::exigir(!arquivos_.contains(letra), "o mesmo arquivo duas vezes");
    aberto_ = letra;
    arquivos_[letra];
    return {};
  }
  cvl::Resultado<void> escrever(std::string_view bytes) override {
    cvl::fuzz::exigir(aberto_ != 0, "escreve sem arquivo aberto");
    // Only the header matters here; the rest is counted.
    std::string& arquivo = arquivos_[aberto_];
    if (arquivo.size() < 16) arquivo.append(bytes.substr(0, 16 - arquivo.size()));
    return {};
  }
  cvl::Resultado<void> fechar() override {
    cvl::fuzz::exigir(aberto_ != 0, "fecha sem arquivo aberto");
    aberto_ = 0;
    return {};
  }

  const std::map<char, std::string>& arquivos() const { return arquivos_; }

 private:
  char aberto_ = 0;
  std::map<char, std::string> arquivos_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  std::string_view entrada = fuzz::como_texto(dados, tamanho);
  std::size_t pedaco = 4096;
  if (!entrada.empty() && static_cast<unsigned char>(entrada.front()) < 32) {
    pedaco = static_cast<unsigned char>(entrada.front()) + 1;
    entrada.remove_prefix(1);
  }
  Arquivos arquivos;
  device::LeitorDaCopia leitor(arquivos);
  for (std::size_t i = 0; i < entrada.size(); i += pedaco) {
    if (!leitor.ler(entrada.substr(i, pedaco))) return 0;
  }
  if (const auto estado = leitor.terminar()) {
    const auto principal = arquivos.arquivos().find('m');
    fuzz::exigir(principal != arquivos.arquivos().end() &&
                     principal->second == std::string_view("SQLite format 3\0", 16),
                 "copia aceita sem o cabecalho do SQLite");
  }
  return 0;
}
