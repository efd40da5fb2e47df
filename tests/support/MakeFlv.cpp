// make_flv OUT [SECONDS] [mp3|aac|nellymoser|adpcm|pcm|speex|none] [video|-] [programme|clicks]

#include "tests/support/FlvFixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: make_flv OUT [SECONDS] [CODEC] [video|-] [programme|clicks]\n");
        return 2;
    }
    FlvFixtureOptions options;
    // Parsed with atof, so a SECONDS that is not a number gives 0 seconds.
    if (argc > 2)
        options.seconds = std::atof(argv[2]);
    if (argc > 3) {
        bool known = false;
        // An audio kind not in FixtureAudioNames ends the run with status 2, like a missing OUT.
        for (const auto& [name, audio] : FixtureAudioNames) {
            if (std::strcmp(argv[3], name) == 0) {
                options.audio = audio;
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "make_flv: unknown audio kind %s\n", argv[3]);
            return 2;
        }
    }
    // Any fourth argument other than "video" (such as "-") leaves video off. A fifth argument
    // other than the two named words keeps the default signal.
    options.video = argc > 4 && std::strcmp(argv[4], "video") == 0;
    if (argc > 5 && std::strcmp(argv[5], "programme") == 0)
        options.signal = FixtureSignal::Programme;
    else if (argc > 5 && std::strcmp(argv[5], "clicks") == 0)
        options.signal = FixtureSignal::Clicks;
    // writeFlv reports a failure as a non-empty message, which exits with 1, apart from 2 for bad
    // arguments.
    const std::string error = writeFlv(argv[1], options);
    if (!error.empty()) {
        std::fprintf(stderr, "make_flv: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
