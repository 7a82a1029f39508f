// Test support for code that must never wait on a FIFO put where a file belongs: the FIFO, and a call run on
// its own thread with a generous deadline. When the code under test does wait, the FIFO's other end is opened
// and closed, which lets a blocked open or read go, so a failing test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace cvl::teste {

class Fifo {
 public:
  explicit Fifo(std::filesystem::path caminho) : caminho_(std::move(caminho)) {
    std::filesystem::create_directories(caminho_.parent_path());
    if (::mkfifo(caminho_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + caminho_.string());
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  // Wakes whoever waits on the FIFO: a reader in open or read sees a writer come and go (the end of the
  // data), a writer in open sees a reader come and go.
  void destravar() const {
    for (int modo : {O_WRONLY, O_RDONLY}) {
      const int fd = ::open(caminho_.c_str(), modo | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

  const std::filesystem::path& caminho() const { return caminho_; }

 private:
  std::filesystem::path caminho_;
};

// Runs `chamada` on a thread of its own; true when it returned within `limite`. Otherwise the FIFO is woken
// until the call returns (each round a second apart), and the answer is false.
inline bool responde_a_tempo(const std::function<void()>& chamada, const Fifo& fifo,
                             std::chrono::seconds limite = std::chrono::seconds(30)) {
  struct Estado {
    std::mutex mutex;
    std::condition_variable fim;
    bool pronto = false;
  };
  auto estado = std::make_shared<Estado>();
  std::thread linha([estado, chamada] {
    chamada();
    std::lock_guard lock(estado->mutex);
    estado->pronto = true;
    estado->fim.notify_all();
  });
  std::unique_lock lock(estado->mutex);
  const bool a_tempo = estado->fim.wait_for(lock, limite, [&] { return estado->pronto; });
  while (!estado->pronto) {
    lock.unlock();
    fifo.destravar();
    lock.lock();
    estado->fim.wait_for(lock, std::chrono::seconds(1), [&] { return estado->pronto; });
  }
  lock.unlock();
  linha.join();
  return a_tempo;
}

}  // namespace cvl::teste
