// The sender thread's notification channel.
#include "cvl/relato/aviso.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace cvl::relato {

// One sender and one receiver share this through shared_ptr, and every field is read and written
// under mutex. pendentes counts sends not yet taken, so several sends before a wait are counted
// rather than merged.
struct EstadoDoAviso {
  std::mutex mutex;
  std::condition_variable mudou;
  std::uint64_t pendentes = 0;
  bool emissor_vivo = true;
  bool receptor_vivo = true;
};

EmissorDeAviso& EmissorDeAviso::operator=(EmissorDeAviso&& outro) noexcept {
  if (this != &outro) {
    // The old channel is closed first, so its receiver wakes with fechado instead of waiting on a
    // sender that is gone.
    fechar();
    estado_ = std::move(outro.estado_);
  }
  return *this;
}

EmissorDeAviso::~EmissorDeAviso() {
  fechar();
}

void EmissorDeAviso::fechar() {
  if (!estado_) return;
  {
    std::lock_guard lock(estado_->mutex);
    estado_->emissor_vivo = false;
  }
  // The notification comes after the lock is released. The receiver's share keeps the state alive
  // after this reset.
  estado_->mudou.notify_all();
  estado_.reset();
}

bool EmissorDeAviso::enviar() const {
  if (!estado_) return false;
  {
    std::lock_guard lock(estado_->mutex);
    // A send after the receiver is gone is refused with false and counts nothing.
    if (!estado_->receptor_vivo) return false;
    ++estado_->pendentes;
  }
  estado_->mudou.notify_one();
  return true;
}

// Only marks the receiver gone. No one waits on that flag, so there is nothing to notify.
ReceptorDeAviso::~ReceptorDeAviso() {
  if (!estado_) return;
  std::lock_guard lock(estado_->mutex);
  estado_->receptor_vivo = false;
}

ReceptorDeAviso::Recebido ReceptorDeAviso::receber_ate(
    std::optional<std::chrono::steady_clock::time_point> prazo) {
  std::unique_lock lock(estado_->mutex);
  auto pronto = [this] { return estado_->pendentes > 0 || !estado_->emissor_vivo; };
  if (prazo) {
    if (!estado_->mudou.wait_until(lock, *prazo, pronto)) return Recebido::prazo;
  } else {
    estado_->mudou.wait(lock, pronto);
  }
  // Pending sends are taken before a closed sender is reported, so each send is still delivered
  // after fechar.
  if (estado_->pendentes == 0) return Recebido::fechado;
  --estado_->pendentes;
  return Recebido::aviso;
}

ReceptorDeAviso::Recebido ReceptorDeAviso::tentar_receber() {
  std::lock_guard lock(estado_->mutex);
  if (estado_->pendentes > 0) {
    --estado_->pendentes;
    return Recebido::aviso;
  }
  // Never blocks; vazio means the sender is alive but nothing is pending.
  return estado_->emissor_vivo ? Recebido::vazio : Recebido::fechado;
}

std::pair<EmissorDeAviso, ReceptorDeAviso> canal_de_aviso() {
  auto estado = std::make_shared<EstadoDoAviso>();
  return {EmissorDeAviso(estado), ReceptorDeAviso(estado)};
}

}  // namespace cvl::relato
