// The children that a `Processo` started and will wait for by pid (inside core only). A pid is in the set
// from the moment posix_spawn gave it until its `Processo` reaped it, and the set's mutex is held across both
// changes and across every reap of an orphan, so an orphan reaper never takes a status that a `Processo`
// waits for.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <set>

namespace cvl::detalhe {

struct FilhosEsperados {
  std::mutex mutex;
  std::set<pid_t> pids;
};

FilhosEsperados& filhos_esperados();

}  // namespace cvl::detalhe
