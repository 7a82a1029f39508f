// Readers of adb output: the device list, the lines of the device-side scan, folder listings, state lines
// and the streamed answer of a pull. All pure but the pull's reader, which writes through its `Destino`;
// any thread, one reader per answer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cvl/core/companheiros.hpp"
#include "cvl/core/erro.hpp"
#include "cvl/device/provedor.hpp"

namespace cvl::device {

// The devices of a `devices -l` answer, in line order; lines of other forms or states are skipped.
std::vector<Device> ler_aparelhos(std::string_view saida);

// One line of the device-side scan: "package|./path|size".
struct LinhaDeVarredura {
  std::string pacote;
  std::string caminho;  // relative to the package's data folder, without "./"
  std::uint64_t tamanho = 0;

  friend bool operator==(const LinhaDeVarredura&, const LinhaDeVarredura&) = default;
};

// The scan line as a database, or none when it is malformed or the file's extension is not "db".
std::optional<LinhaDeVarredura> ler_linha_de_varredura(std::string_view linha);

// Whether the file name of `caminho` ends in "." and "db" in any letter case.
bool tem_extensao_db(std::string_view caminho);

// One file of an `ls -l` listing.
struct EntradaDeListagem {
  std::string nome;
  std::uint64_t tamanho = 0;

  friend bool operator==(const EntradaDeListagem&, const EntradaDeListagem&) = default;
};

// The entries of an `ls -l` listing in line order; lines that do not read as a file are skipped.
std::vector<EntradaDeListagem> ler_listagem(std::string_view texto);

// The text after the last "/" of a device path; the whole text when there is none, "" when it ends in "/".
std::string_view nome_do_arquivo(std::string_view caminho);

// A `stat -c "%s %Y"` line: size (0 unless the first word is an unsigned number) and time (the second word).
EstadoDeArquivo ler_linha_de_estado(std::string_view linha);

// The line of the device's state query: the main file's part, then those of the "-wal", the "-shm" and the
// "-journal", separated by "|" ("-" for a file that is not there), each beginning as a `stat -c "%s %Y"`
// line. The whole trimmed line is the `assinatura`.
EstadoRemoto ler_estado_remoto(std::string_view linha);

// The error that a line of our device scripts stands for, when it is one of their refusals: "cvl:ausente"
// (the database is not there: `database_not_found`), "cvl:nao-comum" (it is not a regular file: a FIFO or a
// link to a device would never end), "cvl:ilegivel" (it cannot be read) and "cvl:instavel" (it changed under
// every copy: `database_locked`).
std::optional<Erro> recusa_do_aparelho(std::string_view linha);

// The sizes in a state line, of the main file, the "-wal", the "-shm" and the "-journal" in this order: the
// first word of each part, none for a part that is "-" or missing. None at all when a size is no number.
std::optional<std::array<std::optional<std::uint64_t>, 4>> tamanhos_do_estado(std::string_view linha);

// The answer of a pull, read as it streams from the device, kept in no more memory than one line. Each
// attempt is "cvl:antes " and the state line, then for each file that the state shows "cvl:arquivo", its
// letter (m the main file, w s j its companions) and its size as the state gave it, a line feed and exactly
// that many bytes; then "cvl:de-novo" when the state changed meanwhile (another attempt follows) or
// "cvl:fim" when it did not. In place of an attempt one line may say why nothing is copied: "cvl:ausente"
// (`database_not_found`), "cvl:nao-comum" (not a regular file), "cvl:ilegivel", "cvl:instavel"
// (`database_locked`). exec-out merges the streams, so an answer that does not begin with "cvl:" is a
// complaint of run-as or adb.
class LeitorDaCopia {
 public:
  // The files' letters, in the order of the state line's parts.
  static constexpr std::string_view kLetras{kLetrasDosArquivos.data(), kLetrasDosArquivos.size()};

  // Where the files of the attempts go; an error of any call ends the reading with it.
  class Destino {
   public:
    virtual ~Destino() = default;
    // Another attempt begins: the files of the one before go.
    virtual Resultado<void> recomecar() = 0;
    // The file `letra` of the attempt begins; `escrever` then gets its bytes, `fechar` ends it.
    virtual Resultado<void> abrir(char letra) = 0;
    virtual Resultado<void> escrever(std::string_view bytes) = 0;
    virtual Resultado<void> fechar() = 0;
  };

  explicit LeitorDaCopia(Destino& destino) : destino_(destino) {}
  LeitorDaCopia(const LeitorDaCopia&) = delete;
  LeitorDaCopia& operator=(const LeitorDaCopia&) = delete;

  // The next piece of the answer.
  Resultado<void> ler(std::string_view pedaco);
  // Once the answer has ended: the state that the last attempt's files are a copy of. Its main file began
  // with the SQLite header, and every file its state shows was written whole.
  Resultado<EstadoRemoto> terminar();

 private:
  Resultado<void> ler_linha(std::string_view linha);

  Destino& destino_;
  std::string linha_;           // the line being read
  std::string queixa_;          // the first bytes of an answer that is not ours
  bool inicio_ = true;          // nothing read yet
  bool primeira_linha_ = true;  // not yet known whether the answer is ours
  bool em_queixa_ = false;      // the answer is a complaint
  bool em_tentativa_ = false;
  bool terminada_ = false;    // "cvl:fim" came
  std::uint64_t restam_ = 0;  // bytes of the open file still to come
  char aberto_ = 0;           // the open file's letter, 0 when none
  std::array<std::optional<std::uint64_t>, 4> tamanhos_{};
  std::array<bool, 4> recebidos_{};
  std::string cabecalho_;  // the first bytes of the main file
  EstadoRemoto estado_;
};

}  // namespace cvl::device
