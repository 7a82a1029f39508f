/*
 * Tests ProvedorComposto, which routes device work between a default provider and an optional
 * second one, using ProvedorFixo doubles that return fixed results and count the calls that reach
 * them. Routing is checked through escolher_provedor, compared by address. With no second
 * provider, every id goes to the default. Otherwise, a platform recorded by a successful listar
 * wins over the shape that plataforma_pelo_formato reads from the id. listar is also checked for
 * how it merges the two lists and which error it returns, and a failed listing must leave routing
 * by shape untouched.
 */
#include "cvl/device/provedor_composto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cvl::device {
namespace {

// A provider that answers from fixed data and counts the calls that reach it.
class ProvedorFixo final : public Provedor {
 public:
  // Holds a whole Resultado, so a test can make listar fail by passing std::unexpected.
  explicit ProvedorFixo(Resultado<std::vector<Device>> lista) : lista_(std::move(lista)) {}

  Resultado<std::vector<Device>> listar() override {
    ++chamadas;
    return lista_;
  }
  // Returns one ref whose device id is the id asked for; like every override here, it bumps
  // chamadas first.
  Resultado<std::vector<DatabaseRef>> varrer(std::string_view aparelho,
                                             const ProgressoDeVarredura&) override {
    ++chamadas;
    return std::vector<DatabaseRef>{{std::string(aparelho), "com.a.b", "x.db", 0, {}}};
  }
  Resultado<EstadoRemoto> estado_remoto(const DatabaseRef&) override {
    ++chamadas;
    return EstadoRemoto{};
  }
  Resultado<CopiaBaixada> baixar(const DatabaseRef&) override {
    ++chamadas;
    return CopiaBaixada{.pasta = "pasta", .estado = {}};
  }
  Resultado<void> devolver(const DatabaseRef&, std::string_view,
                           const std::optional<EstadoRemoto>&) override {
    ++chamadas;
    return {};
  }

  // Public so a test can read it through a raw pointer kept before the provider is moved into the
  // composite.
  int chamadas = 0;

 private:
  Resultado<std::vector<Device>> lista_;
};

// Builds a device in the device state with the id in both of its first two fields and an empty
// third field.
Device aparelho(const std::string& id, Plataforma p = Plataforma::android) {
  return Device{id, id, "", EstadoDoAparelho::device, p};
}

const std::string kIosCurto = "0123abcd-0123456789ABCDEF";
const std::string kIosLongo = "0123456789abcdef0123456789ABCDEF01234567";

TEST(PlataformaPeloFormato, RecognisesTheTwoIosShapes) {
  // The iOS shapes pinned here are eight hex digits, a hyphen and sixteen hex digits, or forty hex
  // digits. A non-hex character, one character too few, a moved hyphen or an empty id all give
  // android.
  const std::pair<std::string, Plataforma> casos[] = {
      {"emulator-5554", Plataforma::android},
      {kIosCurto, Plataforma::ios},
      {kIosLongo, Plataforma::ios},
      {"0123abcd-0123456789ABCDEg", Plataforma::android},
      {"0123abcd-0123456789ABCDE", Plataforma::android},
      {"0123abc-d0123456789ABCDEF", Plataforma::android},
      {"0123456789abcdef0123456789ABCDEF0123456", Plataforma::android},
      {"0123456789abcdef0123456789ABCDEF0123456z", Plataforma::android},
      {"", Plataforma::android},
  };
  for (const auto& [id, esperada] : casos)
    EXPECT_EQ(plataforma_pelo_formato(id), esperada) << id;
}

TEST(ProvedorComposto, WithoutASecondProviderEverythingReachesTheDefault) {
  auto padrao = std::make_unique<ProvedorFixo>(std::vector<Device>{aparelho("emu")});
  ProvedorFixo* p = padrao.get();
  ProvedorComposto composto(std::move(padrao));
  for (const std::string& id : {std::string("emu"), kIosCurto, kIosLongo}) {
    EXPECT_EQ(&composto.escolher_provedor(id), p) << id;
  }
  EXPECT_EQ(composto.listar(), (std::vector<Device>{aparelho("emu")}));
  const DatabaseRef ref{kIosLongo, "com.a.b", "x.db", 0, {}};
  EXPECT_TRUE(composto.varrer(kIosLongo, {}).has_value());
  EXPECT_TRUE(composto.estado_remoto(ref).has_value());
  EXPECT_EQ(composto.baixar(ref)->pasta, "pasta");
  EXPECT_TRUE(composto.devolver(ref, "pasta", std::nullopt).has_value());
  // Five calls, one each for listar, varrer, estado_remoto, baixar and devolver; escolher_provedor
  // reaches no provider method.
  EXPECT_EQ(p->chamadas, 5);
}

TEST(ProvedorComposto, RoutesByRecordedPlatformBeforeShape) {
  // The default lists an android device whose id has the iOS shape; the second lists it as iOS later.
  auto padrao = std::make_unique<ProvedorFixo>(std::vector<Device>{aparelho(kIosCurto)});
  auto segundo = std::make_unique<ProvedorFixo>(std::vector<Device>{});
  ProvedorFixo* p = padrao.get();
  ProvedorFixo* s = segundo.get();
  ProvedorComposto composto(std::move(padrao), std::move(segundo));
  // Nothing has been listed yet, so the short iOS shape alone sends this id to the second
  // provider.
  EXPECT_EQ(&composto.escolher_provedor(kIosCurto), s);
  EXPECT_EQ(&composto.escolher_provedor("emulator-5554"), p);
  ASSERT_TRUE(composto.listar().has_value());
  // After listar, the default's record of this id as android overrides its iOS shape; the long id
  // was never listed and still routes by shape.
  EXPECT_EQ(&composto.escolher_provedor(kIosCurto), p);
  EXPECT_EQ(&composto.escolher_provedor(kIosLongo), s);
}

TEST(ProvedorComposto, ListingMergesAndDropsErrorsAsItShould) {
  const Erro falha = novo_erro(CodigoDeErro::adb_missing);
  const Erro outra = novo_erro(CodigoDeErro::device_unreachable);
  struct Caso {
    const char* nome;
    Resultado<std::vector<Device>> padrao;
    Resultado<std::vector<Device>> segundo;
    Resultado<std::vector<Device>> esperado;
  };
  // Merged order is the default's devices, then the second's. A failing second provider is
  // dropped. When the default fails, the second's devices are returned only if there are any;
  // otherwise the default's error is returned, never the second's.
  const Caso casos[] = {
      {"both", std::vector<Device>{aparelho("a")}, std::vector<Device>{aparelho("i", Plataforma::ios)},
       std::vector<Device>{aparelho("a"), aparelho("i", Plataforma::ios)}},
      {"second fails", std::vector<Device>{aparelho("a")}, std::unexpected(outra),
       std::vector<Device>{aparelho("a")}},
      {"default fails, second lists", std::unexpected(falha),
       std::vector<Device>{aparelho("i", Plataforma::ios)},
       std::vector<Device>{aparelho("i", Plataforma::ios)}},
      {"default fails, second empty", std::unexpected(falha), std::vector<Device>{}, std::unexpected(falha)},
      {"both fail", std::unexpected(falha), std::unexpected(outra), std::unexpected(falha)},
  };
  for (const auto& c : casos) {
    ProvedorComposto composto(std::make_unique<ProvedorFixo>(c.padrao),
                              std::make_unique<ProvedorFixo>(c.segundo));
    EXPECT_EQ(composto.listar(), c.esperado) << c.nome;
  }
}

TEST(ProvedorComposto, AFailedListingRecordsNothing) {
  auto padrao = std::make_unique<ProvedorFixo>(std::unexpected(novo_erro(CodigoDeErro::adb_missing)));
  auto segundo = std::make_unique<ProvedorFixo>(std::vector<Device>{});
  ProvedorFixo* s = segundo.get();
  ProvedorComposto composto(std::move(padrao), std::move(segundo));
  EXPECT_FALSE(composto.listar().has_value());
  // The failed listing recorded nothing, so the long id still routes by shape to the second
  // provider.
  EXPECT_EQ(&composto.escolher_provedor(kIosLongo), s);
}

}  // namespace
}  // namespace cvl::device
