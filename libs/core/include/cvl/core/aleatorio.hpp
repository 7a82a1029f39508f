// Randomness from the system source (`getrandom(2)`): bytes for tokens and version-4 UUIDs. Thread-safe.
// The system source failing is not a condition the program can work around: both functions panic then.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace cvl {

// Fills `destino` from the system's random source, waiting for it to be seeded.
void bytes_aleatorios(std::span<std::byte> destino);

// A fresh random version-4 UUID (RFC 9562) as 36 lower-case characters:
// "xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx" with Y one of 8, 9, a, b.
std::string uuid_v4();

}  // namespace cvl
