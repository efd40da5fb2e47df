// Runs a fuzz target over files and folders of inputs, for builds without libFuzzer: the
// regression guard that replays every seed on every build.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    int inputs = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        // A folder is walked recursively and only its regular files are taken. Any other argument
        // is read as a file.
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
            // A stream that failed without reaching its end, one that never opened for example,
            // ends the replay with status 1.
            if (!in.eof() && in.fail()) {
                std::fprintf(stderr, "can't read %s\n", file.c_str());
                return 1;
            }
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    // Replaying no input at all counts as a failure, so an empty seed folder cannot pass
    // unnoticed.
    return inputs > 0 ? 0 : 1;
}
