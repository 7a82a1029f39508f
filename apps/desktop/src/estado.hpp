// The application state: one `Estado`, built once at start by `Estado::novo`, registered as managed state and
// shared by every command task and by the assistant side.
//
// Each part is shared on its own so that the agent can hold the same provider, engine, working copies,
// registry, context and visible list as the commands. The parts are never replaced; what changes lives
// behind their locks (`Trava`, each with its text), which panic once poisoned.
#pragma once

#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "copias.hpp"
#include "cvl/ai/execucao.hpp"
#include "cvl/core/processo.hpp"
#include "cvl/core/regras.hpp"
#include "cvl/core/trava.hpp"
#include "cvl/device/provedor.hpp"
#include "cvl/device/provedor_composto.hpp"
#include "cvl/mcp/agente.hpp"
#include "cvl/sqlite/motor.hpp"
#include "retratos.hpp"

namespace cvl::desktop {

// What the window shows now: the very record the assistant side reads.
using Contexto = mcp::Contexto;

// The device list asked for as the program starts, while the window and its page are still being made: the
// window's first list takes its answer up instead of running adb again; every later list runs adb anew.
class AparelhosAntecipados {
 public:
  // Starts the listing on a thread of its own; a second call does nothing.
  void comecar(std::shared_ptr<device::Provedor> provedor);
  // The started listing's answer, waited for, once; none when none was started or it was taken already.
  std::optional<Resultado<std::vector<device::Device>>> tomar();

 private:
  std::mutex mutex_;
  bool comecado_ = false;
  std::future<Resultado<std::vector<device::Device>>> resposta_;
};

struct Estado {
  // Locates adb and makes every part, empty; it cannot fail.
  static Estado novo();

  std::shared_ptr<device::ProvedorComposto> provedor;
  std::shared_ptr<sqlite::Motor> motor;
  std::shared_ptr<CacheDeSnapshot> cache_de_snapshot;
  std::shared_ptr<RegistroDeRetratos> retratos;
  std::shared_ptr<Trava<Contexto>> contexto;
  std::shared_ptr<Trava<std::vector<DatabaseRef>>> bancos_visiveis;
  // The assistant runs in progress, by assistant id.
  std::shared_ptr<ai::Execucoes> execucoes;
  std::shared_ptr<AparelhosAntecipados> aparelhos_antecipados = std::make_shared<AparelhosAntecipados>();
};

// The adb executable to run: $CVL_ADB when it is valid UTF-8 and not blank (exactly as set), else the first
// regular file of $ANDROID_HOME (else $ANDROID_SDK_ROOT) + "/platform-tools/adb" and the home folder +
// "/Android/Sdk/platform-tools/adb", else the bare "adb", which is looked up on PATH when it is run.
std::string localizar_adb();

}  // namespace cvl::desktop
