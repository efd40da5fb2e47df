#pragma once

#include <optional>
#include <string>
#include <variant>

// What an MP3 can carry, in ascending order.
inline constexpr int Mp3SampleRates[] = {8000,  11025, 12000, 16000, 22050,
                                         24000, 32000, 44100, 48000};

// The most encoders -threads may ask for.
inline constexpr int MaxThreads = 256;

// A converter command line: "-i SRC" alone probes; with an output path last it converts.
struct ConverterOptions
{
    std::string input;
    std::optional<std::string> output;
    bool overwrite = false; // -y
    std::string audioCodec = "libmp3lame";
    long bitRate = 128000;         // -ab, bit/s
    std::optional<int> sampleRate; // -ar, Hz; the input's when not given
    std::optional<int> channels;   // -ac, 1 or 2; the input's (at most 2) when not given
    int threads = 0;               // -threads, encoders at once; 0 for one per core
};

// The options, or a one-line reason why the command line is refused.
std::variant<ConverterOptions, std::string> parseOptions(int argc, const char* const* argv);
