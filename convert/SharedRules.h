#pragma once

#include <array>
#include <cstddef>
#include <string>

// Rules that the program, the converter and its build tool share; no Qt here.

// Where the converter's fingerprint lies: these bytes of the file's second block of 1,024.
inline constexpr std::size_t FingerprintBlockSize = 1024;
inline constexpr std::array<std::size_t, 4> FingerprintPositions{100, 110, 120, 130};

// True when both paths exist and name one file (the same device and inode), whatever their
// spelling: relative, with "./", through a symbolic or a hard link.
bool sameFileIdentity(const std::string& first, const std::string& second);
