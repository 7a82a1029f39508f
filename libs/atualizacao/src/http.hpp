// HTTPS downloads for the updater, over libcurl: HTTPS only for the first request and every redirect, a
// size cap, and a failure text that names the HTTP status. Any thread; each call has its own handle.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "cvl/atualizacao/falha.hpp"

namespace cvl::atualizacao {

struct PedidoHttps {
  std::string url;
  std::string ca;          // a CA bundle file to trust instead of the system's; empty for the system's
  std::uint64_t limite;    // bytes; a body that passes it fails
  std::string_view o_que;  // "o manifesto", "o pacote": names the download in failure texts
};

// Hands the body to `receber` piece by piece; `receber` answers false to stop (its failure is its own).
Tentativa<void> baixar(const PedidoHttps& pedido,
                       const std::function<Tentativa<void>(std::span<const std::uint8_t>)>& receber);

// Whether `url` begins with the scheme "https://" (in any case).
bool usa_https(std::string_view url);

}  // namespace cvl::atualizacao
