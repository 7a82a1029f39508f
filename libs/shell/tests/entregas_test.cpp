/*
 * Tests for `FilaDeEntregas` and `PaginaDaFila`. The queue calls its wake callback only for the
 * first delivery after a drain. `tirar_todas` hands back every queued delivery in arrival order.
 * `PaginaDaFila` turns page answers and channel messages into JSON deliveries in its own queue.
 * Tests check that order, including under an `Invocacao`, where channel messages come before the
 * answer.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cvl/shell/fila_de_entregas.hpp"

namespace cvl::shell {
namespace {

TEST(FilaDeEntregas, PedeUmaDrenagemPorRajadaEEntregaNaOrdem) {
  int acordou = 0;
  FilaDeEntregas fila([&] { ++acordou; });
  fila.por({"canal", "1"});
  fila.por({"canal", "2"});
  fila.por({"resposta", "3"});
  // Three deliveries in one burst wake the drainer once; the second and third find a drain already
  // asked for.
  EXPECT_EQ(acordou, 1);
  auto tiradas = fila.tirar_todas();
  ASSERT_EQ(tiradas.size(), 3u);
  EXPECT_EQ(tiradas[0].dados, "1");
  EXPECT_EQ(tiradas[1].dados, "2");
  EXPECT_EQ(tiradas[2].tipo, "resposta");
  // A drain right after a drain finds nothing.
  EXPECT_TRUE(fila.tirar_todas().empty());
  // After a drain the next delivery asks again.
  fila.por({"canal", "4"});
  EXPECT_EQ(acordou, 2);
}

// Eight threads put 1000 deliveries each while this thread drains; each delivery's text "t:i" lets
// the check find its thread and its place in that thread.
TEST(FilaDeEntregas, NaoPerdeNadaComMuitasThreads) {
  std::atomic<int> acordou = 0;
  FilaDeEntregas fila([&] { ++acordou; });
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i)
        fila.por({"canal", std::to_string(t) + ":" + std::to_string(i)});
    });
  }
  std::size_t total = 0;
  std::vector<int> ultimo(8, -1);
  auto conferir = [&](const std::deque<Entrega>& tiradas) {
    for (const Entrega& e : tiradas) {
      int t = std::stoi(e.dados.substr(0, e.dados.find(':')));
      int i = std::stoi(e.dados.substr(e.dados.find(':') + 1));
      // The `ultimo` slots start at -1, so each thread's first delivery must be 0 and each later
      // one exactly the previous plus one.
      EXPECT_EQ(i, ultimo[static_cast<std::size_t>(t)] + 1) << "fora de ordem na thread " << t;
      ultimo[static_cast<std::size_t>(t)] = i;
    }
    total += tiradas.size();
  };
  while (total < 8000 &&
         !std::all_of(threads.begin(), threads.end(), [](auto& th) { return !th.joinable(); })) {
    conferir(fila.tirar_todas());
    if (total >= 8000) break;
    std::this_thread::yield();
    if (total < 8000 && acordou > 0) continue;
  }
  for (auto& th : threads)
    th.join();
  // This last drain, after every producer joined, collects what the loop left, so the total can
  // reach 8000.
  conferir(fila.tirar_todas());
  EXPECT_EQ(total, 8000u);
}

TEST(PaginaDaFila, EscreveRespostasEMensagensComoAPaginaLe) {
  PaginaDaFila pagina([] {});
  pagina.mensagem(7, 0, R"({"kind":"starting","databases":1})");
  pagina.responder(Json(12), true, "[1,2]");
  pagina.responder(Json("x"), false, R"("Command x not found")");
  auto tiradas = pagina.fila().tirar_todas();
  ASSERT_EQ(tiradas.size(), 3u);
  EXPECT_EQ(tiradas[0].tipo, "canal");
  // A channel delivery embeds the message JSON as it was given, unquoted, under "msg" beside its
  // channel and index.
  EXPECT_EQ(tiradas[0].dados, R"({"canal":7,"indice":0,"msg":{"kind":"starting","databases":1}})");
  EXPECT_EQ(tiradas[1].tipo, "resposta");
  // An accepted answer carries its JSON under "ok" and a refused one under "err", each beside the
  // call's id.
  EXPECT_EQ(tiradas[1].dados, R"({"id":12,"ok":[1,2]})");
  EXPECT_EQ(tiradas[2].dados, R"({"id":"x","err":"Command x not found"})");
}

// A command's channel messages reach the page's queue before its answer, through the real responder.
TEST(PaginaDaFila, MensagensDeUmComandoChegamAntesDaResposta) {
  auto pagina = std::make_shared<PaginaDaFila>([] {});
  auto estados = std::make_shared<EstadoGerenciado>();
  Invocacao inv("varrer", Json::object(), estados, pagina, Json(1));
  auto canal = inv.canal(3);
  canal->enviar("\"a\"");
  canal->enviar("\"b\"");
  inv.responder().resolver("null");
  auto tiradas = pagina->fila().tirar_todas();
  ASSERT_EQ(tiradas.size(), 3u);
  EXPECT_EQ(tiradas[0].dados, R"({"canal":3,"indice":0,"msg":"a"})");
  EXPECT_EQ(tiradas[1].dados, R"({"canal":3,"indice":1,"msg":"b"})");
  EXPECT_EQ(tiradas[2].dados, R"({"id":1,"ok":null})");
}

}  // namespace
}  // namespace cvl::shell
