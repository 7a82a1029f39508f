// `Destino`: where the sender thread delivers the queued reports. One object serves the whole run and is
// called from the sender thread only, without any queue lock held.
#pragma once

#include <vector>

#include "cvl/core/erro.hpp"
#include "cvl/relato/relato.hpp"

namespace cvl::relato {

class Destino {
 public:
  virtual ~Destino() = default;

  // Stores every report of `relatos`, in order. A report the destination holds already (same id) counts as
  // stored, since a failed pass sends the whole sending file again. Otherwise the failure, whose "message"
  // is its text; it must not carry a secret.
  virtual Resultado<void> enviar(const std::vector<Relato>& relatos) = 0;
};

}  // namespace cvl::relato
