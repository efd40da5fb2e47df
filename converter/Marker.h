#pragma once

#include <array>
#include <cstdint>

// The converter's own marker: an ELF note whose descriptor is long enough to cover the bytes
// that the program reads as the converter's fingerprint, wherever among the notes the linker
// puts it. Its content is a fixed pseudo-random sequence, unlike anything another program
// has at those places.
struct MarkerNote
{
    std::uint32_t nameSize = 7;
    std::uint32_t descriptorSize = 1024;
    std::uint32_t type = 0x4f5a4d52; // "OZMR"
    std::array<char, 8> name{'O', 'z', 'm', 'i', 'r', 'a', '\0', '\0'};
    std::array<std::uint8_t, 1024> descriptor{};
};

constexpr MarkerNote makeMarkerNote()
{
    MarkerNote note;
    std::uint32_t state = 0x4f7a6d69; // xorshift32, seeded with "Ozmi"
    for (std::uint8_t& byte : note.descriptor) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return note;
}

inline constexpr const char* MarkerSectionName = ".note.ozmira";
