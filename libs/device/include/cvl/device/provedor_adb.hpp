// The provider over the Android Debug Bridge.
//
// It keeps only the path of the `adb` executable; every operation starts `adb` afresh and waits for it,
// within that call's limits of output and time (a device is outside input). Safe to call from several threads
// at once; write-backs to one device are serialised.
#pragma once

#include <memory>
#include <string>

#include "cvl/device/provedor.hpp"

namespace cvl::device {

// `caminho_adb`: the executable as the locator found it (an absolute path, or a bare name looked up on PATH).
std::unique_ptr<Provedor> novo_provedor_adb(std::string caminho_adb);

}  // namespace cvl::device
