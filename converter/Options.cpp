/*
 * Turns the command line into ConverterOptions or a one-line reason for refusing it. Arguments are
 * read left to right: known options first, each taking its value from the next argument, then at
 * most one output path, after which no option may follow. Numeric values pass through wholeNumber
 * and are then checked against what an MP3 or the encoder accepts. A repeated option keeps its
 * last value, and the command line is refused unless it names an input with -i.
 */
#include "converter/Options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <set>

namespace {

// A non-negative decimal with an optional k or K suffix for thousands: "128k" gives 128000, while
// "k" alone, "-5" or "12x" give nothing. The bound is tested before multiplying, so the product
// cannot overflow a long.
std::optional<long> wholeNumber(const std::string& text)
{
    long value = 0;
    long scale = 1;
    std::string digits = text;
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
        digits.pop_back();
        scale = 1000;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        value < 0 || value > std::numeric_limits<long>::max() / scale)
        return std::nullopt;
    return value * scale;
}

} // namespace

std::variant<ConverterOptions, std::string> parseOptions(int argc, const char* const* argv)
{
    ConverterOptions options;
    bool haveInput = false;
    // Moves i onto the value so the loop skips it. The next argument is taken even when it looks
    // like an option, so "-i -y" reads an input named "-y".
    const auto valueOf = [&](int& i) -> std::optional<std::string> {
        if (i + 1 >= argc)
            return std::nullopt;
        return std::string(argv[++i]);
    };
    // A known option never counts as the output in last place, so a trailing "-i" is reported as
    // missing its value.
    const auto isOption = [](const std::string& argument) {
        static const std::set<std::string> known{"-y",  "-vn", "-i",  "-acodec",
                                                 "-ab", "-ar", "-ac", "-threads"};
        return known.count(argument) > 0;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The last argument that is no option's value is the output by its place, so a
        // name that begins with "-" is still a name.
        const bool last = i == argc - 1 && !isOption(argument);
        // A lone "-", or any argument without a leading dash, is also taken as a name.
        if (last || argument.size() < 2 || argument[0] != '-') {
            if (options.output)
                return "More than one output file given: '" + argument + "'.";
            options.output = argument;
            continue;
        }
        if (options.output)
            return "Options must come before the output file: '" + argument + "'.";
        if (argument == "-y") {
            options.overwrite = true;
        } else if (argument == "-vn") {
            // The output never has video.
        } else if (argument == "-i" || argument == "-acodec" || argument == "-ab" ||
                   argument == "-ar" || argument == "-ac" || argument == "-threads") {
            const auto value = valueOf(i);
            if (!value)
                return "Missing value for option '" + argument + "'.";
            if (argument == "-i") {
                options.input = *value;
                haveInput = true;
            } else if (argument == "-acodec") {
                if (*value != "libmp3lame")
                    return "Unsupported audio codec '" + *value + "': only libmp3lame.";
                options.audioCodec = *value;
            } else {
                // One parse serves all four numeric options; each branch below refuses an unparsed
                // value as well as one out of its range.
                const auto number = wholeNumber(*value);
                if (argument == "-ab") {
                    static const std::set<long> mp3Rates{
                        8000,  16000,  24000,  32000,  40000,  48000,  56000,  64000,  80000,
                        96000, 112000, 128000, 144000, 160000, 192000, 224000, 256000, 320000};
                    if (!number || !mp3Rates.count(*number))
                        return "Invalid audio bit rate '" + *value + "'.";
                    options.bitRate = *number;
                } else if (argument == "-ar") {
                    if (!number || std::find(std::begin(Mp3SampleRates), std::end(Mp3SampleRates),
                                             *number) == std::end(Mp3SampleRates))
                        return "Invalid audio sample rate '" + *value + "'.";
                    options.sampleRate = static_cast<int>(*number);
                } else if (argument == "-threads") {
                    // Negatives were already refused by wholeNumber, so this allows 0 to
                    // MaxThreads; "1k" is 1000 and is refused.
                    if (!number || *number > MaxThreads)
                        return "Invalid thread count '" + *value + "': 0 (one per core) to " +
                               std::to_string(MaxThreads) + ".";
                    options.threads = static_cast<int>(*number);
                } else {
                    if (!number || *number < 1 || *number > 2)
                        return "Invalid audio channel count '" + *value + "': 1 or 2.";
                    options.channels = static_cast<int>(*number);
                }
            }
        } else {
            return "Unrecognized option '" + argument + "'.";
        }
    }
    if (!haveInput)
        return std::string("No input file given: use -i FILE.");
    return options;
}
