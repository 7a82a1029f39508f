// Readers of adb output: the device list, the lines of the device-side scan, folder listings and state
// lines. All pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace cvl::device
