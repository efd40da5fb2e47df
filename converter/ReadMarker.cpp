// Build step: reads the fingerprint bytes from the built converter, checks that they are the
// converter's own marker, and writes them as a header for the program.

#include "converter/Marker.h"
#include "shared/FingerprintPlace.h"

#include <elf.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes the reason to stderr with the tool's prefix and gives 1, which main returns as its exit
// status.
int fail(const std::string& reason)
{
    std::fprintf(stderr, "read_marker: %s\n", reason.c_str());
    return 1;
}

// Copies a T out of the file image at offset, or gives false when fewer than sizeof(T) bytes
// remain. The offset is compared with the size first so that the subtraction cannot wrap: with a
// size of 100 and an offset of 120, the second test alone would see a huge remainder.
template <typename T> bool readAt(const std::vector<char>& file, std::size_t offset, T& value)
{
    if (offset > file.size() || file.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, file.data() + offset, sizeof(T));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return fail("usage: read_marker CONVERTER HEADER");
    std::ifstream in(argv[1], std::ios::binary);
    // An unopenable file reads as an empty vector, which then fails the ELF header check below.
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    Elf64_Ehdr header{};
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64)
        return fail(std::string(argv[1]) + " is no 64-bit ELF file");

    Elf64_Shdr names{};
    // The header of the section-name string table sits e_shstrndx entries into the section table.
    // For example, with e_shoff 0x1000 and index 30, the 64-byte header is read at 0x1780.
    if (!readAt(file, header.e_shoff + std::size_t{header.e_shstrndx} * sizeof(Elf64_Shdr), names))
        return fail("no section names");
    const Elf64_Shdr* marker = nullptr;
    Elf64_Shdr section{};
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        if (!readAt(file, header.e_shoff + i * sizeof(Elf64_Shdr), section))
            return fail("damaged section table");
        const std::size_t nameOffset = names.sh_offset + section.sh_name;
        // The comparison is bounded by the bytes left in the file, so a name near the end cannot
        // be read past it.
        if (nameOffset < file.size() && std::strncmp(file.data() + nameOffset, MarkerSectionName,
                                                     file.size() - nameOffset) == 0) {
            // This points at the loop's local copy, which break leaves as the matching section.
            marker = &section;
            break;
        }
    }
    if (!marker)
        return fail(std::string("no section ") + MarkerSectionName);
    if (marker->sh_type != SHT_NOTE || !(marker->sh_flags & SHF_ALLOC))
        return fail("the marker is no allocated note");

    const MarkerNote expected = makeMarkerNote();
    // This is the file offset where the marker's descriptor bytes begin inside the section.
    const std::size_t descriptorStart = marker->sh_offset + offsetof(MarkerNote, descriptor);
    std::string bytes;
    for (std::size_t position : FingerprintPositions) {
        // Each fingerprint position is taken relative to FingerprintBlockSize, and the resulting
        // file offset must land inside the marker's descriptor, or the bytes read would be
        // something else.
        const std::size_t offset = FingerprintBlockSize + position;
        if (offset < descriptorStart || offset >= descriptorStart + expected.descriptor.size())
            return fail("fingerprint position " + std::to_string(offset) +
                        " lies outside the marker; the linker placed it elsewhere");
        const auto byte = static_cast<std::uint8_t>(file[offset]);
        // Each byte must equal the expected note's byte at the same place in the descriptor.
        if (byte != expected.descriptor[offset - descriptorStart])
            return fail("the bytes at the fingerprint positions are not the marker's");
        // The bytes are joined as comma-separated decimals, so bytes 1 and 2 become "1, 2" for the
        // array initialiser.
        bytes += (bytes.empty() ? "" : ", ") + std::to_string(byte);
    }

    std::ofstream out(argv[2]);
    out << "#pragma once\n\n// Written by the build from the converter it made.\n"
           "#include <array>\n#include <cstdint>\n\n"
           "inline constexpr std::array<std::uint8_t, 4> BuiltConverterFingerprint{"
        << bytes << "};\n";
    // The stream tests false if the file could not be created or a write failed.
    return out ? 0 : fail(std::string("can't write ") + argv[2]);
}
