// The index header at the start of a "-shm", read to learn whether SQLite's readers see the log's last
// commit. An input is the "-wal" followed by the "-shm": its last 96 bytes (the index header, twice over) are
// the
// "-shm" when it has that many, else the whole input is the "-wal" and the "-shm" is empty.
#include "alvo.hpp"

#include "companheiros.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  constexpr std::size_t kIndice = 96;
  static const fuzz::Companheiros arquivos;
  const std::string_view entrada = fuzz::como_texto(dados, tamanho);
  const std::size_t corte = entrada.size() >= kIndice ? entrada.size() - kIndice : entrada.size();
  arquivos.por("-wal", entrada.substr(0, corte));
  arquivos.por("-shm", entrada.substr(corte));
  const auto versao = sqlite::versao_do_arquivo(arquivos.principal());
  fuzz::exigir(versao.has_value(), "uma versao do arquivo que existe");
  const bool visivel = sqlite::ultimo_commit_visivel(arquivos.principal(), *versao);
  // An index too short to read is no index: the next reader rebuilds it from the log.
  fuzz::exigir(visivel || entrada.size() - corte == kIndice, "um -shm curto nao esconde o commit");
  return 0;
}
