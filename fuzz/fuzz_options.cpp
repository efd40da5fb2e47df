// The converter's command line: arguments separated by NUL bytes.

#include "converter/Options.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments{"Ozmira.dll"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    arguments.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const auto parsed = parseOptions(static_cast<int>(arguments.size()), argv.data());
    if (const auto* options = std::get_if<ConverterOptions>(&parsed)) {
        // What it accepts is within what an MP3 can be.
        if (options->bitRate <= 0 ||
            (options->channels && *options->channels != 1 && *options->channels != 2))
            std::abort();
    } else if (std::get<std::string>(parsed).empty()) {
        std::abort(); // a refusal always says why
    }
    return 0;
}
