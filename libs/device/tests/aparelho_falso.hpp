// A test fixture around the fake adb of tests/fixtures: a private folder tree per test, with HOME, the XDG
// folders and TMPDIR pointed into it so that nothing touches the real user folders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cvl/teste/ambiente.hpp"
#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::device::teste {

namespace fs = std::filesystem;

inline std::string ler(const fs::path& caminho) {
  std::ifstream entrada(caminho, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(entrada), {});
}

inline void escrever(const fs::path& caminho, std::string_view bytes) {
  fs::create_directories(caminho.parent_path());
  std::ofstream(caminho, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), std::streamsize(bytes.size()));
}

// A database file's first bytes followed by `resto`.
inline std::string banco(std::string_view resto = "") {
  return std::string("SQLite format 3\0", 16) + std::string(resto);
}

// The peak resident memory of this process so far, in bytes; each test runs in a process of its own.
inline std::size_t pico_de_memoria() {
  std::istringstream status(ler("/proc/self/status"));
  for (std::string linha; std::getline(status, linha);) {
    if (linha.starts_with("VmHWM:")) return std::stoull(linha.substr(6)) * 1024;
  }
  ADD_FAILURE() << "sem VmHWM";
  return 0;
}

class AparelhoFalso : public ::testing::Test {
 protected:
  void SetUp() override {
    arvore_ = raiz_ / "adb";
    fs::create_directories(arvore_);
    fs::create_directories(raiz_ / "tmp");
    definir("FAKE_ADB_ROOT", arvore_.string());
    definir("HOME", (raiz_ / "casa").string());
    definir("XDG_CACHE_HOME", (raiz_ / "cache").string());
    definir("TMPDIR", (raiz_ / "tmp").string());
    definir("CANARY", canario().string());
  }

  void definir(const std::string& nome, const std::optional<std::string>& valor) {
    ambiente_.definir(nome, valor);
  }

  static std::string adb() { return CVL_SOURCE_DIR "/tests/fixtures/fake-adb"; }

  // One line of the devices file: "SERIAL STATE WORDS...".
  void aparelho(const std::string& linha) {
    std::ofstream(arvore_ / "devices", std::ios::app) << linha << "\n";
  }
  void pacote(const std::string& serial, const std::string& linha) {
    fs::create_directories(arvore_ / serial);
    std::ofstream(arvore_ / serial / "packages", std::ios::app) << linha << "\n";
  }
  // A device tool given this exact argument fails ("cat /data/local/tmp/cvl_app.db").
  void falhar(const std::string& serial, const std::string& linha) {
    fs::create_directories(arvore_ / serial);
    std::ofstream(arvore_ / serial / "failures", std::ios::app) << linha << "\n";
  }
  // The device's /data/data/<pacote>.
  fs::path dados(const std::string& serial, const std::string& pacote) const {
    return arvore_ / serial / "data" / "data" / pacote;
  }
  fs::path temporaria_do_aparelho(const std::string& serial) const {
    return arvore_ / serial / "data" / "local" / "tmp";
  }

  // Every call so far, as its argument vector.
  std::vector<std::vector<std::string>> chamadas() const {
    std::vector<std::vector<std::string>> todas;
    std::istringstream log(ler(arvore_ / "log"));
    std::string linha;
    while (std::getline(log, linha)) {
      std::vector<std::string> args;
      std::size_t inicio = 0;
      for (std::size_t nul; (nul = linha.find('\0', inicio)) != std::string::npos; inicio = nul + 1) {
        args.push_back(linha.substr(inicio, nul - inicio));
      }
      todas.push_back(std::move(args));
    }
    return todas;
  }
  void esquecer_chamadas() { fs::remove(arvore_ / "log"); }

  fs::path canario() const { return raiz_ / "canario"; }
  fs::path cache() const { return raiz_ / "cache"; }

  ::cvl::teste::PastaTemporaria pasta_{"cvl-aparelho"};
  const fs::path raiz_ = pasta_.caminho();
  fs::path arvore_;

 private:
  // Puts the variables back when the fixture goes, before the folder is removed.
  ::cvl::teste::VariaveisDeAmbiente ambiente_;
};

}  // namespace cvl::device::teste
