#pragma once

#include <array>
#include <cstddef>

// Where the converter's fingerprint lies: these bytes of the file's second block of 1,024.
// The program reads them there; the converter's build checks that its marker covers them.
inline constexpr std::size_t FingerprintBlockSize = 1024;
inline constexpr std::array<std::size_t, 4> FingerprintPositions{100, 110, 120, 130};
