// The page's files carried inside the program: a fixed table of Brotli-compressed files keyed by "/" + path,
// generated at build time from the front end's build folder, and the content-security-policy hashes that
// go with it.
//
// `ProvedorDeAssets` serves that table to the window. It keeps no cache: every look-up decompresses into a
// buffer of its own, so any number of threads may look up at once without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvl::shell {

// One built-in file: its key ("/index.html", "/assets/..."), its compressed bytes and its size once
// decompressed.
struct AssetEmbutido {
  std::string_view chave;
  std::span<const std::uint8_t> comprimido;
  std::size_t tamanho;
};

// The policy hashes that one page adds to the page-wide ones.
struct HashesDaPagina {
  std::string_view chave;
  std::span<const std::string_view> hashes;
};

// What the build step generates; every span points into static data of the program.
struct AssetsEmbutidos {
  std::span<const AssetEmbutido> tabela;
  // Page-wide hashes in the policy's source form: 'sha256-<Base64>'.
  std::span<const std::string_view> hashes;
  std::span<const HashesDaPagina> por_pagina;
  // The key of the page's one module script, whose hash is the page-wide one.
  std::string_view chave_do_script;
};

class ProvedorDeAssets {
 public:
  explicit ProvedorDeAssets(AssetsEmbutidos assets) : assets_(assets) {}

  // The file whose key is exactly `chave` (case-sensitive, with its leading "/"), decompressed anew; none
  // when no entry has that key. A stored entry that does not decompress to its recorded size is a broken
  // build and panics.
  std::optional<std::vector<std::uint8_t>> buscar(std::string_view chave) const;

  // Every entry, still compressed, in table order.
  std::span<const AssetEmbutido> listar() const { return assets_.tabela; }

  // The policy hashes of the page `chave`: the page-wide ones, then those that the per-page table holds
  // for that key (none when the key is not in it).
  std::vector<std::string> hashes_de_politica(std::string_view chave) const;

  std::string_view chave_do_script() const { return assets_.chave_do_script; }

 private:
  AssetsEmbutidos assets_;
};

// The MIME type of a file by its key's extension; "application/octet-stream" for one we do not know.
std::string_view tipo_mime(std::string_view chave);

// The page's policy with its script hashes: `politica`, then "; script-src 'self'" and each hash after a
// space. With no hashes, "; script-src 'self'".
std::string politica_com_hashes(std::string_view politica, std::span<const std::string> hashes);

// The headers of the answer for the built-in file `chave`: its MIME type and the page's policy.
struct CabecalhosDoAsset {
  std::string tipo;
  std::string politica;
};
CabecalhosDoAsset cabecalhos_do_asset(const ProvedorDeAssets& assets, std::string_view politica,
                                      std::string_view chave);

}  // namespace cvl::shell
