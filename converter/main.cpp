// The converter: probes a video file, or writes its audio as an MP3.

#include "Options.h"
#include "Probe.h"
#include "Transcoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>

int main(int argc, char** argv)
{
    // The libraries' own chatter would bury the lines the program reads; reasons are ours.
    av_log_set_level(AV_LOG_QUIET);
    const auto parsed = parseOptions(argc, argv);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        std::printf("%s\n", reason->c_str());
        return 1;
    }
    const auto& options = std::get<ConverterOptions>(parsed);
    // The numeric locale stays "C": only the separators come from the user's settings.
    const RegionalSeparators separators = userRegionalSeparators();
    return options.output ? transcode(options, separators) : probe(options.input, separators);
}
