// The sender's pass over the two queue files, and the loop's timing with short periods and a destination
// that the test holds and releases.
#include "cvl/relato/envio.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "apoio.hpp"
#include "cvl/core/arquivo.hpp"
#include "cvl/core/texto.hpp"
#include "cvl/teste/dois_processos.hpp"
#include "cvl/teste/fifo.hpp"

namespace cvl::relato {
namespace {

using namespace std::chrono_literals;
using teste::relato_da_janela;
using teste::texto_da_falha;

// A destination that records every call; answers can be scripted, and calls held until released.
class DestinoFalso final : public Destino {
 public:
  Resultado<void> enviar(const std::vector<Relato>& relatos) override {
    std::unique_lock lock(mutex_);
    std::vector<std::string> motivos;
    motivos.reserve(relatos.size());
    for (const auto& r : relatos)
      motivos.push_back(r.motivo);
    chamadas_.push_back(motivos);
    ++dentro_;
    mudou_.notify_all();
    mudou_.wait(lock, [this] { return !segurar_; });
    --dentro_;
    ++concluidas_;
    mudou_.notify_all();
    Resultado<void> resposta;
    if (!respostas_.empty()) {
      resposta = respostas_.front();
      respostas_.pop_front();
    }
    return resposta;
  }

  void falhar_uma_vez(std::string texto) {
    std::lock_guard lock(mutex_);
    respostas_.push_back(std::unexpected(novo_erro(CodigoDeErro::permission_denied, std::move(texto))));
  }
  void segurar() {
    std::lock_guard lock(mutex_);
    segurar_ = true;
  }
  void soltar() {
    std::lock_guard lock(mutex_);
    segurar_ = false;
    mudou_.notify_all();
  }
  // Waits for the n-th call to have begun.
  bool esperar_chamadas(std::size_t n) {
    std::unique_lock lock(mutex_);
    return mudou_.wait_for(lock, 30s, [&] { return chamadas_.size() >= n; });
  }
  bool esperar_concluidas(std::size_t n) {
    std::unique_lock lock(mutex_);
    return mudou_.wait_for(lock, 30s, [&] { return concluidas_ >= n; });
  }
  std::vector<std::vector<std::string>> chamadas() {
    std::lock_guard lock(mutex_);
    return chamadas_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable mudou_;
  std::vector<std::vector<std::string>> chamadas_;
  std::deque<Resultado<void>> respostas_;
  bool segurar_ = false;
  int dentro_ = 0;
  std::size_t concluidas_ = 0;
};

class Envio : public ::testing::Test {
 protected:
  teste::PastaTemporaria pasta_;
  std::shared_ptr<FilaDeRelatos> fila_ = std::make_shared<FilaDeRelatos>(pasta_.caminho(), "1");
  std::shared_ptr<DestinoFalso> destino_ = std::make_shared<DestinoFalso>();
};

TEST_F(Envio, PassadaMoveEnviaEApaga) {
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("a")));
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("b")));
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_EQ(destino_->chamadas(), (std::vector<std::vector<std::string>>{{"a", "b"}}));
  EXPECT_FALSE(std::filesystem::exists(fila_->pendentes));
  EXPECT_FALSE(std::filesystem::exists(fila_->enviando));
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_EQ(destino_->chamadas().size(), 1u) << "nothing queued: nothing sent";
}

TEST_F(Envio, FalhaGuardaOsDoisArquivosEAProximaPassadaEnviaTudo) {
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("a")));
  destino_->falhar_uma_vez("rede: sem conexao");
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), "rede: sem conexao");
  EXPECT_EQ(ler_fila(fila_->enviando).size(), 1u);
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("b")));
  EXPECT_EQ(ler_fila(fila_->pendentes).size(), 1u) << "new reports go to the pending file";
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_EQ(destino_->chamadas(), (std::vector<std::vector<std::string>>{{"a"}, {"a", "b"}}));
  EXPECT_FALSE(std::filesystem::exists(fila_->enviando));
}

TEST_F(Envio, UmaFifoNoLugarDeUmArquivoDaFilaERecusadaSemPerderNada) {
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("a")));
  {
    // The sending file: the pass stops before it, and the pending report stays where it is.
    cvl::teste::Fifo fifo(fila_->enviando);
    std::optional<std::string> falha;
    ASSERT_TRUE(cvl::teste::responde_a_tempo(
        [&] { falha = texto_da_falha(passada_de_envio(*fila_, *destino_)); }, fifo));
    EXPECT_EQ(falha, "nao e um arquivo comum");
    EXPECT_TRUE(destino_->chamadas().empty());
    EXPECT_EQ(ler_fila(fila_->pendentes).size(), 1u);
    std::filesystem::remove(fifo.caminho());
  }
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_EQ(destino_->chamadas(), (std::vector<std::vector<std::string>>{{"a"}}));

  // The pending file: a report is refused at once with its error; a pass sends nothing and waits for nothing.
  cvl::teste::Fifo fifo(fila_->pendentes);
  Resultado<Relato> registrado;
  ASSERT_TRUE(
      cvl::teste::responde_a_tempo([&] { registrado = registrar(*fila_, relato_da_janela("b")); }, fifo));
  ASSERT_FALSE(registrado);
  EXPECT_EQ(registrado.error().code, CodigoDeErro::permission_denied);
  EXPECT_EQ(registrado.error().mensagem(), "nao e um arquivo comum");
  std::optional<std::string> falha;
  ASSERT_TRUE(cvl::teste::responde_a_tempo(
      [&] { falha = texto_da_falha(passada_de_envio(*fila_, *destino_)); }, fifo));
  EXPECT_EQ(falha, std::nullopt);
  EXPECT_EQ(destino_->chamadas().size(), 1u);
}

// A link planted where a queue file belongs is never followed: a report is refused (the pending file) or
// kept back (the sending file), nothing is written through the link or created where it points, and a queue
// line in its target is never sent.
TEST_F(Envio, UmaLigacaoNoLugarDeUmArquivoDaFilaNuncaESeguida) {
  namespace fs = std::filesystem;
  const std::string linha_do_alvo = linha_de(relato_da_janela("do alvo")) + "\n";
  struct Caso {
    const char* nome;
    bool nos_pendentes;               // else in the sending file's place
    std::optional<std::string> alvo;  // what the target holds; none: the link dangles
  };
  const Caso casos[] = {
      {"pendentes para um arquivo", true, "intocado\n"},
      {"pendentes sem alvo", true, std::nullopt},
      {"pendentes para uma linha da fila", true, linha_do_alvo},
      {"enviando para um arquivo", false, "intocado\n"},
      {"enviando sem alvo", false, std::nullopt},
      {"enviando para uma linha da fila", false, linha_do_alvo},
  };
  int n = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const fs::path pasta = pasta_.caminho() / ("caso-" + std::to_string(n));
    const fs::path alvo = pasta_.caminho() / ("outra-" + std::to_string(n++)) / "alvo.jsonl";
    fs::create_directories(pasta);
    fs::create_directories(alvo.parent_path());
    if (caso.alvo) teste::gravar(alvo, *caso.alvo);
    FilaDeRelatos fila(pasta, "1");
    fs::create_symlink(alvo, caso.nos_pendentes ? fila.pendentes : fila.enviando);
    DestinoFalso destino;

    auto registrado = registrar(fila, relato_da_janela("novo"));
    EXPECT_EQ(registrado.has_value(), !caso.nos_pendentes);
    (void)passada_de_envio(fila, destino);
    EXPECT_TRUE(destino.chamadas().empty());
    if (caso.alvo) {
      EXPECT_EQ(teste::ler(alvo), *caso.alvo);
    } else {
      EXPECT_FALSE(fs::exists(alvo));
    }
    if (!caso.nos_pendentes) {
      EXPECT_EQ(ler_fila(fila.pendentes).size(), 1u) << "kept for a later pass";
    }
  }
}

// A link to a device where the pending file belongs: the report is refused, not taken and lost.
TEST_F(Envio, UmaLigacaoParaUmDispositivoNoLugarDaFilaRecusaORelato) {
  std::filesystem::create_symlink("/dev/null", fila_->pendentes);
  auto registrado = registrar(*fila_, relato_da_janela("a"));
  ASSERT_FALSE(registrado);
  EXPECT_EQ(registrado.error().code, CodigoDeErro::permission_denied);
}

// Where every report a destination takes goes, across processes: one line per report, its motivo, each
// written whole in one append.
class DestinoQueAnota final : public Destino {
 public:
  explicit DestinoQueAnota(std::filesystem::path arquivo) : arquivo_(std::move(arquivo)) {}
  Resultado<void> enviar(const std::vector<Relato>& relatos) override {
    auto aberto = abrir_arquivo_comum(arquivo_, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (!aberto) return std::unexpected(erro_de_io(aberto.error()));
    for (const auto& r : relatos) {
      if (auto e = escrever_tudo(aberto->fd(), r.motivo + "\n")) return std::unexpected(erro_de_io(e));
    }
    return {};
  }

 private:
  std::filesystem::path arquivo_;
};

// Two processes share the report folder, as two windows or the window and a harness do: each registers its
// reports and runs sender passes among them. Every report reaches the destination exactly once.
TEST_F(Envio, DoisProcessosRegistramEEnviamSemPerderNemRepetir) {
  const std::filesystem::path anotacoes = pasta_.caminho() / "enviados.txt";
  constexpr int kRelatos = 200;  // both together stay below the queue's cap
  auto rodar = [&](const std::string& quem) {
    FilaDeRelatos fila(pasta_.caminho(), "1");
    DestinoQueAnota destino(anotacoes);
    int falhas = 0;
    for (int i = 0; i < kRelatos; ++i) {
      if (!registrar(fila, relato_da_janela(fmt::format("{}-{}", quem, i)))) ++falhas;
      if (i % 5 == 0 && !passada_de_envio(fila, destino)) ++falhas;
    }
    return falhas;
  };
  const auto [falhas_aqui, falhas_no_filho] =
      cvl::teste::nos_dois_processos([&](bool no_filho) { return rodar(no_filho ? "filho" : "pai"); });
  EXPECT_EQ(falhas_aqui, 0);
  EXPECT_EQ(falhas_no_filho, 0);
  DestinoQueAnota destino(anotacoes);
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, destino)), std::nullopt);

  std::map<std::string, int> vezes;
  const std::string enviados = teste::ler(anotacoes);
  for (std::string_view linha : linhas(enviados))
    ++vezes[std::string(linha)];
  std::vector<std::string> errados;
  for (const std::string quem : {"pai", "filho"}) {
    for (int i = 0; i < kRelatos; ++i) {
      const std::string motivo = fmt::format("{}-{}", quem, i);
      if (vezes[motivo] != 1) errados.push_back(fmt::format("{} {}x", motivo, vezes[motivo]));
    }
  }
  EXPECT_EQ(vezes.size(), 2u * kRelatos);
  EXPECT_TRUE(errados.empty()) << fmt::format("{}", fmt::join(errados, ", "));
}

TEST_F(Envio, ArquivosVaziosOuIlegiveis) {
  teste::gravar(fila_->pendentes, "");
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(fila_->pendentes)) << "an empty pending file is left alone";
  EXPECT_TRUE(destino_->chamadas().empty());

  teste::gravar(fila_->pendentes, "lixo\n");
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_TRUE(destino_->chamadas().empty()) << "no readable report: nothing to send";
  EXPECT_EQ(teste::ler(fila_->enviando), "lixo\n") << "and the sending file stays";

  ASSERT_TRUE(registrar(*fila_, relato_da_janela("a")));
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_EQ(destino_->chamadas(), (std::vector<std::vector<std::string>>{{"a"}}));
  EXPECT_FALSE(std::filesystem::exists(fila_->enviando));
}

TEST_F(Envio, RestoDeUmaExecucaoAnteriorRasgadoNaoEngoleOsNovos) {
  std::string a = linha_de(relato_da_janela("a"));
  teste::gravar(fila_->enviando, a + "\n{\"camada\":");
  teste::gravar(fila_->pendentes, linha_de(relato_da_janela("b")) + "\n");
  EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), std::nullopt);
  EXPECT_EQ(destino_->chamadas(), (std::vector<std::vector<std::string>>{{"a", "b"}}));
}

TEST_F(Envio, OArquivoDeEnvioTambemGuardaSoAsUltimasQuinhentas) {
  for (int rodada = 0; rodada < 2; ++rodada) {
    std::string texto;
    for (int i = 0; i < 400; ++i)
      texto += linha_de(relato_da_janela(std::to_string(rodada * 400 + i))) + "\n";
    teste::gravar(fila_->pendentes, texto);
    destino_->falhar_uma_vez("fora do ar");
    EXPECT_EQ(texto_da_falha(passada_de_envio(*fila_, *destino_)), "fora do ar");
  }
  auto relatos = ler_fila(fila_->enviando);
  ASSERT_EQ(relatos.size(), 500u);
  EXPECT_EQ(relatos.front().motivo, "300");
  EXPECT_EQ(relatos.back().motivo, "799");
  EXPECT_EQ(destino_->chamadas().back().size(), 500u);
}

TEST_F(Envio, ErroDeArquivoViraTexto) {
  // The sending file's place is taken by a folder: appending fails, the pending file stays.
  std::filesystem::create_directory(fila_->enviando);
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("a")));
  auto falha = texto_da_falha(passada_de_envio(*fila_, *destino_));
  ASSERT_TRUE(falha);
  EXPECT_EQ(*falha, "Is a directory (os error 21)");
  EXPECT_EQ(ler_fila(fila_->pendentes).size(), 1u);
  EXPECT_TRUE(destino_->chamadas().empty());
}

TEST(LinhaDeEnvioAdiado, FicaNumaLinhaSo) {
  EXPECT_EQ(linha_de_envio_adiado("firestore 500: a\nb\r\tc\x1b[2J\u0085d\u2028e"),
            "relatos: envio adiado (firestore 500: a b  c [2J d e)\n");
  EXPECT_EQ(linha_de_envio_adiado("\xff"), "relatos: envio adiado (\ufffd)\n");
}

TEST_F(Envio, LacoEnviaAoComecarDepoisDoPeriodoEAposAviso) {
  // Left from an earlier run: the first pass sends it without a notification.
  teste::gravar(fila_->pendentes, linha_de(relato_da_janela("antigo")) + "\n");
  ASSERT_TRUE(iniciar_envio(fila_, destino_, 50ms, 10ms));
  ASSERT_TRUE(destino_->esperar_concluidas(1));

  // A report registered while a send runs waits for the next pass; reports that arrive while the thread
  // is busy or waits out its settling time go together.
  destino_->segurar();
  auto escrevendo = fila_->pendentes.string() + ".teste";
  teste::gravar(escrevendo, linha_de(relato_da_janela("sem aviso")) + "\n");
  std::filesystem::rename(escrevendo, fila_->pendentes);
  ASSERT_TRUE(destino_->esperar_chamadas(2)) << "a pass after a period without news";
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("x")));
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("y")));
  ASSERT_TRUE(registrar(*fila_, relato_da_janela("z")));
  destino_->soltar();
  ASSERT_TRUE(destino_->esperar_chamadas(3));
  auto chamadas = destino_->chamadas();
  EXPECT_EQ(chamadas[0], std::vector<std::string>{"antigo"});
  EXPECT_EQ(chamadas[1], std::vector<std::string>{"sem aviso"});
  EXPECT_EQ(chamadas[2], (std::vector<std::string>{"x", "y", "z"})) << "a burst makes one pass";
}

TEST(Aviso, FechaQuandoOEmissorVai) {
  auto [emissor, receptor] = canal_de_aviso();
  EXPECT_TRUE(emissor.enviar());
  { EmissorDeAviso vai = std::move(emissor); }
  EXPECT_EQ(receptor.receber_ate(std::nullopt), ReceptorDeAviso::Recebido::aviso) << "queued news first";
  EXPECT_EQ(receptor.receber_ate(std::nullopt), ReceptorDeAviso::Recebido::fechado);
  auto [e2, r2] = canal_de_aviso();
  EXPECT_EQ(r2.receber_ate(std::chrono::steady_clock::now()), ReceptorDeAviso::Recebido::prazo);
}

TEST_F(Envio, LacoTerminaQuandoOCanalFecha) {
  auto [emissor, receptor] = canal_de_aviso();
  std::thread t(
      [&, r = std::move(receptor)]() mutable { laco_de_envio(std::move(r), 1h, fila_, destino_, 0ms); });
  { EmissorDeAviso vai = std::move(emissor); }
  t.join();  // returns: the loop saw the close
  SUCCEED();
}

}  // namespace
}  // namespace cvl::relato
