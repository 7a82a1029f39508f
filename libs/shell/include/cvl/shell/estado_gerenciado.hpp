// Managed state: the program's shared objects, registered once each and looked up by their type.
//
// Registering is done at start-up; looking up happens from every command task. Both are thread-safe. A value
// lives as long as the registry or a caller holding its pointer.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "cvl/core/panico.hpp"

namespace cvl::shell {

class EstadoGerenciado {
 public:
  EstadoGerenciado() = default;
  EstadoGerenciado(const EstadoGerenciado&) = delete;
  EstadoGerenciado& operator=(const EstadoGerenciado&) = delete;

  // Registers `valor` as the one value of type T. A second value of the same type is a programming error and
  // panics.
  template <typename T>
  void gerenciar(std::shared_ptr<T> valor) {
    std::unique_lock lock(mutex_);
    auto [it, novo] = valores_.try_emplace(std::type_index(typeid(T)), std::move(valor));
    if (!novo) panico(std::string("estado ja registrado para o tipo ") + typeid(T).name());
  }

  // The registered value of type T, or null when none was registered.
  template <typename T>
  std::shared_ptr<T> buscar() const {
    std::shared_lock lock(mutex_);
    auto it = valores_.find(std::type_index(typeid(T)));
    if (it == valores_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> valores_;
};

}  // namespace cvl::shell
