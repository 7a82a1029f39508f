// The names of the device states and platforms.
#include "cvl/device/provedor.hpp"

namespace cvl::device {

std::string_view nome_do_estado(EstadoDoAparelho estado) {
  switch (estado) {
    case EstadoDoAparelho::device:
      return "device";
    case EstadoDoAparelho::unauthorized:
      return "unauthorized";
    case EstadoDoAparelho::offline:
      return "offline";
  }
  return "offline";
}

std::string_view nome_da_plataforma(Plataforma plataforma) {
  return plataforma == Plataforma::ios ? "ios" : "android";
}

}  // namespace cvl::device
