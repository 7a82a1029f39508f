// A "-wal" beside a database: its header, and its frames while their salts and running checksums hold, read
// as the file's version. Whatever the bytes, the version names no frame past the file's end and survives its
// own text form.
#include "alvo.hpp"

#include "companheiros.hpp"
#include "cvl/sqlite/versao_do_arquivo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  using namespace cvl;
  static const fuzz::Companheiros arquivos;
  arquivos.por("-shm", std::nullopt);
  arquivos.por("-wal", fuzz::como_texto(dados, tamanho));
  const auto versao = sqlite::versao_do_arquivo(arquivos.principal());
  fuzz::exigir(versao.has_value(), "uma versao do arquivo que existe");
  // An empty "-wal" is the same state as none.
  fuzz::exigir(tamanho == 0 ? !versao->wal.existe : versao->wal.existe && versao->wal.tamanho == tamanho,
               "o -wal como escrito");
  // A frame is at least 24 bytes of header and 512 of page, after the log's 32-byte header.
  fuzz::exigir(versao->quadros_do_wal == 0 || 32 + std::uint64_t{versao->quadros_do_wal} * 536 <= tamanho,
               "nenhum quadro alem do fim do -wal");
  fuzz::exigir(sqlite::versao_do_texto(sqlite::texto_da_versao(*versao)) == versao,
               "a versao relida do texto");
  fuzz::exigir(sqlite::ultimo_commit_visivel(arquivos.principal(), *versao), "sem -shm, o commit e visivel");
  return 0;
}
