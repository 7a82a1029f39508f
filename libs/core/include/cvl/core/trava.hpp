// `Trava<T>`: a mutex over a value that marks itself poisoned when a holder leaves it by an exception (a
// panic or a bug). A later `travar` of a poisoned lock panics with the lock's text, so a half-changed value
// is never used; `travar_mesmo_envenenada` is for the few places whose rule is to go on with the value as it
// is. The mark is never cleared.
//
// Thread-safe; a guard belongs to the thread that took it and must not outlive the `Trava`.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "cvl/core/panico.hpp"

namespace cvl {

template <typename T>
class Trava {
 public:
  class Guarda {
   public:
    Guarda(Guarda&& outra) noexcept
        : trava_(std::exchange(outra.trava_, nullptr)), excecoes_na_entrada_(outra.excecoes_na_entrada_) {}
    Guarda(const Guarda&) = delete;
    Guarda& operator=(const Guarda&) = delete;
    Guarda& operator=(Guarda&&) = delete;
    ~Guarda() {
      if (trava_ == nullptr) return;
      // Released while an exception unwinds through the holder: the value may be half-changed.
      if (std::uncaught_exceptions() > excecoes_na_entrada_) {
        trava_->envenenada_.store(true, std::memory_order_release);
      }
      trava_->mutex_.unlock();
    }

    T& operator*() const { return trava_->valor_; }
    T* operator->() const { return &trava_->valor_; }

   private:
    friend class Trava;
    explicit Guarda(Trava* trava) : trava_(trava), excecoes_na_entrada_(std::uncaught_exceptions()) {}
    Trava* trava_;
    int excecoes_na_entrada_;
  };

  template <typename... Args>
  explicit Trava(std::string texto, Args&&... args)
      : texto_(std::move(texto)), valor_(std::forward<Args>(args)...) {}
  Trava(const Trava&) = delete;
  Trava& operator=(const Trava&) = delete;

  // Panics with "<text>: ..." when the lock is poisoned (before or while waiting for it).
  Guarda travar(std::source_location onde = std::source_location::current()) {
    mutex_.lock();
    Guarda guarda(this);
    if (envenenada()) {
      guarda.trava_ = nullptr;
      mutex_.unlock();
      panico(texto_ + ": poisoned lock: another task failed inside", onde);
    }
    return guarda;
  }

  // The value as the last holder left it, poisoned or not.
  Guarda travar_mesmo_envenenada() {
    mutex_.lock();
    return Guarda(this);
  }

  bool envenenada() const { return envenenada_.load(std::memory_order_acquire); }
  const std::string& texto() const { return texto_; }

 private:
  std::string texto_;
  std::mutex mutex_;
  std::atomic<bool> envenenada_{false};
  T valor_;
};

}  // namespace cvl
