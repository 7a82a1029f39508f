// Test support of the assistant library: a private temporary folder and small file writers.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cvl/teste/pasta_temporaria.hpp"

namespace cvl::ai::teste {

namespace fs = std::filesystem;

using ::cvl::teste::PastaTemporaria;

// Writes `conteudo` to `caminho` byte for byte, creating its folders.
inline void escrever_arquivo(const fs::path& caminho, const std::string& conteudo) {
  fs::create_directories(caminho.parent_path());
  std::ofstream(caminho, std::ios::binary) << conteudo;
}

// A shell script with execute permission.
inline void escrever_programa(const fs::path& caminho, const std::string& corpo) {
  escrever_arquivo(caminho, "#!/bin/sh\n" + corpo + "\n");
  fs::permissions(caminho, fs::perms::owner_all);
}

inline std::string ler_arquivo(const fs::path& caminho) {
  std::ifstream entrada(caminho, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
}

// Whether process `pid` has gone (or is a zombie waiting for its parent), looking again for up to 5 s.
inline bool processo_acabou(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream estado("/proc/" + std::to_string(pid) + "/stat");
    std::string linha;
    std::getline(estado, linha);
    if (linha.empty() || linha.find(") Z") != std::string::npos) return true;
    ::usleep(10 * 1000);
  }
  return false;
}

// The pid written into `arquivo`, waiting for it to appear for up to 5 s; 0 when it does not.
inline pid_t pid_do_arquivo(const fs::path& arquivo) {
  for (int i = 0; i < 500; ++i) {
    pid_t pid = 0;
    std::ifstream(arquivo) >> pid;
    if (pid > 0) return pid;
    ::usleep(10 * 1000);
  }
  return 0;
}

}  // namespace cvl::ai::teste
