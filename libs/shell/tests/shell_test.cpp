/*
 * Tests the shell's task runtime and the command path built on it. `Runtime` grows a worker when
 * all are busy, retires idle workers down to its minimum and stops at its maximum with a bounded
 * line. A job that panics or throws is contained. Each `Invocacao` gets exactly one answer, and
 * `Canal` numbers its messages and delivers them before the answer. `PaginaGravadora` records what
 * a page receives under a mutex, and tests block on its condition variable until the expected
 * number of answers arrived.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cvl/core/panico.hpp"
#include "cvl/shell/estado_gerenciado.hpp"
#include "cvl/shell/invocacao.hpp"
#include "cvl/shell/runtime.hpp"

namespace cvl::shell {
namespace {

using namespace std::chrono_literals;

// Records everything a page receives, in arrival order.
class PaginaGravadora : public PaginaWeb {
 public:
  // For answers `canal` and `indice` stay 0; only messages fill them.
  struct Evento {
    std::string tipo;  // "ok", "err" or "msg"
    std::uint64_t canal = 0;
    std::uint64_t indice = 0;
    std::string json;
  };

  // The call id is not recorded; the ok flag picks "ok" or "err".
  void responder(const Json&, bool ok, std::string json) override {
    std::lock_guard lock(m_);
    eventos_.push_back({ok ? "ok" : "err", 0, 0, std::move(json)});
    cv_.notify_all();
  }
  void mensagem(std::uint64_t canal, std::uint64_t indice, std::string json) override {
    std::lock_guard lock(m_);
    eventos_.push_back({"msg", canal, indice, std::move(json)});
    cv_.notify_all();
  }

  // Waits until `n` answers arrived and gives every event so far.
  std::vector<Evento> esperar_respostas(std::size_t n) {
    std::unique_lock lock(m_);
    // Waits at most 20 s; on timeout it returns whatever arrived, so the size checks fail instead
    // of the test hanging.
    cv_.wait_for(lock, 20s, [&] { return respostas() >= n; });
    return eventos_;
  }

 private:
  // Every event that is not a channel message is an answer.
  std::size_t respostas() const {
    std::size_t n = 0;
    for (const auto& e : eventos_)
      n += e.tipo != "msg";
    return n;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Evento> eventos_;
};

// Silences the panic hook's line on stderr for the panicking cases.
class SemGancho {
 public:
  // Installs a hook that prints nothing and keeps the old one, which the destructor puts back.
  SemGancho() : anterior_(trocar_gancho_de_panico([](const InfoDePanico&) {})) {}
  ~SemGancho() { trocar_gancho_de_panico(std::move(anterior_)); }

 private:
  GanchoDePanico anterior_;
};

// Hands a job to `runtime`, which must take it.
void lancar(Runtime& runtime, std::function<void()> tarefa) {
  ASSERT_TRUE(runtime.lancar(std::move(tarefa)));
}

Invocacao nova_invocacao(const std::shared_ptr<PaginaGravadora>& pagina, std::string nome = "cmd") {
  return Invocacao(std::move(nome), Json::object(), std::make_shared<EstadoGerenciado>(), pagina, Json(1));
}

// In these tests the runtime is declared after what its jobs use: its end waits for its workers, so it must
// come before theirs.
TEST(Runtime, GrowsWhenEveryWorkerIsBusySoBlockedJobsNeverStarveOthers) {
  // Twelve jobs that block until released, on a runtime whose minimum is one worker.
  constexpr int kBloqueados = 12;
  std::latch todos_comecaram(kBloqueados);
  std::latch soltar(1);
  std::atomic<bool> rodou{false};
  std::latch pronto(1);
  Runtime runtime(Runtime::Opcoes{.minimo = 1, .ocioso = 10s});
  for (int i = 0; i < kBloqueados; ++i) {
    lancar(runtime, [&] {
      todos_comecaram.count_down();
      soltar.wait();
    });
  }
  // Each job waits for all the others to start: only a runtime that grew to 12 workers gets past this.
  todos_comecaram.wait();
  EXPECT_GE(runtime.trabalhadores(), static_cast<std::size_t>(kBloqueados));
  // A thirteenth job must still run while the twelve block, proving the runtime grew again instead
  // of queueing it.
  lancar(runtime, [&] {
    rodou = true;
    pronto.count_down();
  });
  pronto.wait();
  EXPECT_TRUE(rodou);
  // Releases the blocked jobs so the runtime's end can wait for its workers.
  soltar.count_down();
}

TEST(Runtime, IdleWorkersRetireDownToTheMinimum) {
  std::latch comecaram(4);
  std::latch soltar(1);
  std::latch pronto(1);
  // Workers idle for 50 ms may retire, down to one.
  Runtime runtime(Runtime::Opcoes{.minimo = 1, .ocioso = 50ms});
  for (int i = 0; i < 4; ++i) {
    lancar(runtime, [&] {
      comecaram.count_down();
      soltar.wait();
    });
  }
  comecaram.wait();
  EXPECT_EQ(runtime.trabalhadores(), 4u);
  soltar.count_down();
  // Polls every 10 ms for at most 10 s until the extra workers retired.
  auto limite = std::chrono::steady_clock::now() + 10s;
  while (runtime.trabalhadores() > 1 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runtime.trabalhadores(), 1u);
  // The one left still serves.
  lancar(runtime, [&] { pronto.count_down(); });
  pronto.wait();
}

TEST(Runtime, AtItsMaximumJobsWaitInLineForAFreeWorker) {
  std::latch comecaram(2);
  std::latch soltar(1);
  std::atomic<int> rodaram{0};
  Runtime runtime(Runtime::Opcoes{.minimo = 0, .ocioso = 10s, .maximo = 2});
  for (int i = 0; i < 5; ++i) {
    lancar(runtime, [&] {
      // The post-increment returns the old count, so only the first two jobs (0 and 1) block; the
      // other three just count and must wait in line for a free worker.
      if (rodaram++ < 2) {
        comecaram.count_down();
        soltar.wait();
      }
    });
  }
  comecaram.wait();
  EXPECT_EQ(runtime.trabalhadores(), 2u);
  EXPECT_EQ(rodaram, 2);
  soltar.count_down();
  auto limite = std::chrono::steady_clock::now() + 10s;
  while (rodaram < 5 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rodaram, 5);
  // Even with three jobs waiting, the runtime never went past its maximum of two workers.
  EXPECT_EQ(runtime.trabalhadores(), 2u);
}

TEST(Runtime, RefusesAJobPastItsLineWithoutLosingOneItTook) {
  std::latch comecou(1);
  std::latch soltar(1);
  std::atomic<int> rodaram{0};
  // One worker and a line of three: while the first job blocks, three more jobs are taken and any
  // beyond that is refused.
  Runtime runtime(Runtime::Opcoes{.minimo = 0, .ocioso = 10s, .maximo = 1, .fila_maxima = 3});
  EXPECT_TRUE(runtime.lancar([&] {
    comecou.count_down();
    soltar.wait();
    ++rodaram;
  }));
  comecou.wait();
  std::vector<std::optional<std::string>> respostas;
  respostas.reserve(5);
  for (int i = 0; i < 5; ++i) {
    auto r = runtime.lancar([&] { ++rodaram; });
    if (!r) {
      EXPECT_EQ(r.error().code, CodigoDeErro::invalid_argument);
    }
    // Refusals carry `invalid_argument` with the `kOcupado` text; an accepted job records none, so
    // the vector reads three accepts, then two refusals.
    respostas.push_back(r ? std::nullopt : std::optional(std::string(r.error().mensagem())));
  }
  const std::string cheia(kOcupado);
  EXPECT_EQ(respostas, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt,
                                                                cheia, cheia}));
  soltar.count_down();
  auto limite = std::chrono::steady_clock::now() + 10s;
  while (rodaram < 4 && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(10ms);
  // Four runs: the blocking job and the three that waited; the two refused never ran.
  EXPECT_EQ(rodaram, 4);
  EXPECT_EQ(runtime.trabalhadores(), 1u);
}

TEST(Runtime, APanickingJobEndsOnlyItself) {
  SemGancho silencio;
  std::latch pronto(1);
  Runtime runtime(Runtime::Opcoes{.minimo = 1, .ocioso = 10s});
  // A panic and a throw of a non-exception value; the third job still runs, so neither stopped the
  // runtime.
  lancar(runtime, [] { panico("falha dentro da tarefa"); });
  lancar(runtime, [] { throw 42; });
  lancar(runtime, [&] { pronto.count_down(); });
  pronto.wait();
}

TEST(Invocacao, EveryCallIsAnsweredExactlyOnce) {
  SemGancho silencio;
  struct Caso {
    const char* nome;
    CorpoDeComando corpo;
    std::string tipo;
    std::string json;
  };
  // Each case expects exactly one answer of the given kind; an empty `json` checks only that the
  // thrown text appears in it.
  const Caso casos[] = {
      {"twice",
       [](Invocacao& inv) {
         // Only the first answer counts: later resolves or rejects return false and send nothing.
         EXPECT_TRUE(inv.responder().resolver("1"));
         EXPECT_FALSE(inv.responder().resolver("2"));
         EXPECT_FALSE(inv.responder().rejeitar("{}"));
       },
       "ok", "1"},
      {"silent", [](Invocacao&) {}, "err", "\"command `silent` ended without an answer\""},
      {"panics", [](Invocacao&) { panico("quebrou"); }, "err", "\"command `panics` panicked: quebrou\""},
      {"throws", [](Invocacao&) { throw std::runtime_error("estranho"); }, "err", ""},
      {"answers_then_panics",
       [](Invocacao& inv) {
         // An answer given before the panic stands, and the panic adds no second one.
         inv.responder().rejeitar_com_texto("antes");
         panico("depois");
       },
       "err", "\"antes\""},
  };
  Runtime runtime;
  for (const auto& caso : casos) {
    auto pagina = std::make_shared<PaginaGravadora>();
    lancar_comando(runtime, nova_invocacao(pagina, caso.nome), caso.corpo);
    auto eventos = pagina->esperar_respostas(1);
    // The second wait, after a pause, catches an answer that would arrive late and make two.
    std::this_thread::sleep_for(20ms);  // room for a wrong second answer to show up
    eventos = pagina->esperar_respostas(1);
    ASSERT_EQ(eventos.size(), 1u) << caso.nome;
    EXPECT_EQ(eventos[0].tipo, caso.tipo) << caso.nome;
    if (!caso.json.empty()) {
      EXPECT_EQ(eventos[0].json, caso.json) << caso.nome;
    } else {
      EXPECT_NE(eventos[0].json.find("estranho"), std::string::npos) << eventos[0].json;
    }
  }
}

TEST(Invocacao, ACallWhoseTaskCannotStartIsAnsweredAndNeverRuns) {
  // In a child process that may start no thread at all (a limit of one process for its user; as root the
  // limit binds only once the child has become an ordinary user).
  pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    // As root the child first becomes an ordinary group, then user; the group goes first because
    // it cannot be changed once the user is dropped. Exit codes 2 and 3 mark failed setup apart
    // from a failed check (1).
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    rlimit limite{.rlim_cur = 1, .rlim_max = 1};
    // With a limit of one process for the user, the child already uses it, so no thread can be
    // created.
    if (setrlimit(RLIMIT_NPROC, &limite) != 0) _exit(3);
    // Static so the capture-less lambdas below can set it.
    static std::atomic<bool> rodou{false};
    Runtime runtime;
    auto pagina = std::make_shared<PaginaGravadora>();
    bool lancou = true;
    try {
      lancar_comando(runtime, nova_invocacao(pagina, "escrever"), [](Invocacao& inv) {
        rodou = true;
        inv.responder().resolver("null");
      });
    } catch (...) {
      lancou = false;
    }
    auto eventos = pagina->esperar_respostas(1);
    const bool recusou = !runtime.lancar([] { rodou = true; });
    // The call must not throw, must be answered "could not be started" without its body running,
    // and the runtime must refuse later jobs with no worker.
    bool certo = lancou && recusou && !rodou && runtime.trabalhadores() == 0 && eventos.size() == 1 &&
                 eventos[0].tipo == "err" &&
                 eventos[0].json.starts_with("\"command `escrever` could not be started: ");
    // `_exit` leaves the forked child without running exit handlers or static destructors; its
    // status carries the verdict.
    _exit(certo ? 0 : 1);
  }
  int status = 0;
  // The parent requires a normal exit with status 0.
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Invocacao, AnUnknownNameIsAnsweredCommandNotFound) {
  auto pagina = std::make_shared<PaginaGravadora>();
  // When the handler returns false, `invocar` answers with the "Command ... not found" error.
  invocar([](Invocacao) { return false; }, nova_invocacao(pagina, "Perguntar"));
  auto eventos = pagina->esperar_respostas(1);
  ASSERT_EQ(eventos.size(), 1u);
  EXPECT_EQ(eventos[0].tipo, "err");
  EXPECT_EQ(eventos[0].json, "\"Command Perguntar not found\"");
}

TEST(Canal, MessagesArriveNumberedInSendOrderAndBeforeTheAnswer) {
  auto pagina = std::make_shared<PaginaGravadora>();
  Runtime runtime;
  // The argument holds a channel handle; `ler_id_de_canal` reads 7 from it.
  Invocacao inv("varrer", Json::parse(R"({"progresso":{"__cvl_canal":7}})"),
                std::make_shared<EstadoGerenciado>(), pagina, 1);
  lancar_comando(runtime, std::move(inv), [](Invocacao& inv) {
    auto id = ler_id_de_canal(inv.argumentos()["progresso"]);
    ASSERT_TRUE(id.has_value());
    auto canal = inv.canal(*id);
    for (int i = 0; i < 50; ++i)
      canal->enviar(std::to_string(i));
    inv.responder().resolver("null");
  });
  auto eventos = pagina->esperar_respostas(1);
  // Fifty messages, then the answer last, numbered 0 to 49 on channel 7.
  ASSERT_EQ(eventos.size(), 51u);
  for (std::uint64_t i = 0; i < 50; ++i) {
    EXPECT_EQ(eventos[i].tipo, "msg");
    EXPECT_EQ(eventos[i].canal, 7u);
    EXPECT_EQ(eventos[i].indice, i);
    EXPECT_EQ(eventos[i].json, std::to_string(i));
  }
  EXPECT_EQ(eventos[50].tipo, "ok");
}

TEST(Canal, ConcurrentSendersGetConsecutiveNumbersInDeliveryOrder) {
  auto pagina = std::make_shared<PaginaGravadora>();
  // Four threads send 200 messages each on one channel; their indices must run 0 to 799 in the
  // order the page received them.
  Canal canal(pagina, 3);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        canal.enviar("0");
    });
  }
  for (auto& t : threads)
    t.join();
  // An answer with id 0 gives `esperar_respostas` its one answer to wait for.
  Responder(pagina, 0).resolver("null");
  auto eventos = pagina->esperar_respostas(1);
  ASSERT_EQ(eventos.size(), 801u);
  for (std::uint64_t i = 0; i < 800; ++i)
    EXPECT_EQ(eventos[i].indice, i);
}

TEST(Canal, ASendOrAnswerToAPageThatHasGoneIsDropped) {
  auto pagina = std::make_shared<PaginaGravadora>();
  Canal canal(pagina, 1);
  Responder responder(pagina, 5);
  // With the page's last owner gone, a send reports false, while an answer still counts as given.
  pagina.reset();
  EXPECT_FALSE(canal.enviar("{}"));
  EXPECT_TRUE(responder.resolver("null"));  // counts as the answer; nobody receives it
  EXPECT_TRUE(responder.respondido());
}

TEST(Canal, OnlyTheHandleFormIsAChannel) {
  EXPECT_EQ(ler_id_de_canal(Json::parse(R"({"__cvl_canal":4})")), 4u);
  // Refused forms: a negative id, an id as a string, another key, a bare number, null, and an
  // extra key beside the handle.
  for (const char* texto : {R"({"__cvl_canal":-1})", R"({"__cvl_canal":"4"})", R"({"canal":4})", "4", "null",
                            R"({"__cvl_canal":4,"x":1})"}) {
    EXPECT_EQ(ler_id_de_canal(Json::parse(texto)), std::nullopt) << texto;
  }
}

struct EstadoA {
  int valor = 1;
};
struct EstadoB {};

TEST(EstadoGerenciado, FindsEachValueByItsTypeAndRefusesASecondOfOneType) {
  SemGancho silencio;
  EstadoGerenciado estados;
  EXPECT_EQ(estados.buscar<EstadoA>(), nullptr);
  auto a = std::make_shared<EstadoA>();
  estados.gerenciar(a);
  EXPECT_EQ(estados.buscar<EstadoA>(), a);
  EXPECT_EQ(estados.buscar<EstadoB>(), nullptr);
  // Managing a second value of one type panics; the caught panic shows as a value, and the first
  // value stays.
  EXPECT_TRUE(rodar_protegido([&] { estados.gerenciar(std::make_shared<EstadoA>()); }).has_value());
  EXPECT_EQ(estados.buscar<EstadoA>(), a);
}

}  // namespace
}  // namespace cvl::shell
