// The sender thread's notification channel: an unbounded channel of empty messages with one sending end
// (`EmissorDeAviso`, kept in the queue's `aviso`) and one receiving end (`ReceptorDeAviso`, held by the
// sender thread). The channel is closed when the sending end is destroyed. Both ends may be used from
// different threads at once; each end itself belongs to one holder.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace cvl::relato {

struct EstadoDoAviso;

class EmissorDeAviso {
 public:
  explicit EmissorDeAviso(std::shared_ptr<EstadoDoAviso> estado) : estado_(std::move(estado)) {}
  EmissorDeAviso(EmissorDeAviso&&) noexcept = default;
  EmissorDeAviso& operator=(EmissorDeAviso&& outro) noexcept;
  EmissorDeAviso(const EmissorDeAviso&) = delete;
  EmissorDeAviso& operator=(const EmissorDeAviso&) = delete;
  // Closes the channel.
  ~EmissorDeAviso();

  // Queues one message; false when the receiving end is gone.
  bool enviar() const;

 private:
  void fechar();
  std::shared_ptr<EstadoDoAviso> estado_;
};

class ReceptorDeAviso {
 public:
  enum class Recebido { aviso, prazo, vazio, fechado };

  explicit ReceptorDeAviso(std::shared_ptr<EstadoDoAviso> estado) : estado_(std::move(estado)) {}
  ReceptorDeAviso(ReceptorDeAviso&&) noexcept = default;
  ReceptorDeAviso& operator=(ReceptorDeAviso&&) noexcept = default;
  ReceptorDeAviso(const ReceptorDeAviso&) = delete;
  ReceptorDeAviso& operator=(const ReceptorDeAviso&) = delete;
  ~ReceptorDeAviso();

  // Waits for one message until `prazo` (forever without one): `aviso`, `prazo` or `fechado`. Messages
  // still queued are delivered before a close is seen.
  Recebido receber_ate(std::optional<std::chrono::steady_clock::time_point> prazo);
  // Takes one waiting message without blocking: `aviso`, `vazio` or `fechado`.
  Recebido tentar_receber();

 private:
  std::shared_ptr<EstadoDoAviso> estado_;
};

std::pair<EmissorDeAviso, ReceptorDeAviso> canal_de_aviso();

}  // namespace cvl::relato
