// A panic hook that records what it was given, for the tests of code that panics.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "cvl/core/panico.hpp"

namespace cvl::teste {

// Installs a recording hook for one test and puts the previous one back.
class GanchoGravador {
 public:
  GanchoGravador() {
    anterior_ = trocar_gancho_de_panico([this](const InfoDePanico& info) {
      std::lock_guard lock(m_);
      mensagens_.emplace_back(info.mensagem);
      locais_.emplace_back(info.local);
    });
  }
  ~GanchoGravador() { trocar_gancho_de_panico(std::move(anterior_)); }
  std::vector<std::string> mensagens() {
    std::lock_guard lock(m_);
    return mensagens_;
  }
  std::vector<std::string> locais() {
    std::lock_guard lock(m_);
    return locais_;
  }

 private:
  GanchoDePanico anterior_;
  std::mutex m_;
  std::vector<std::string> mensagens_;
  std::vector<std::string> locais_;
};

}  // namespace cvl::teste
