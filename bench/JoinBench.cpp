// Where the segmented encoder's joins fall, and whether its stream is one encoder's, for one
// layout: reads interleaved 32-bit float samples from standard input (ffmpeg -f f32le), encodes
// them with one encoder and segmented, and prints each join's distance from the later
// encoder's first frame, the share by kind and how many frames differ from one encoder's.
//
//     join_bench RATE CHANNELS SEGMENT LEAD_IN TAIL REACH [ENCODERS] < samples.f32

#include "converter/mp3/Mp3Encoder.h"
#include "converter/mp3/SegmentedEncoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int FrameSize = 1152;
using Frames = std::vector<std::vector<std::uint8_t>>;

// Moves the frames the one encoder has given so far into `frames`.
void takeFrames(FrameRun& run, Frames& frames)
{
    for (; !run.frames.empty(); run.dropBefore(run.first + 1)) {
        const AVPacket& frame = *run.frames.front();
        frames.emplace_back(frame.data, frame.data + frame.size);
    }
}

// Reads the next samples from standard input into one plane per channel; how many, 0 at
// the end.
std::size_t readPlanes(int channels, std::vector<float>& interleaved,
                       std::vector<std::vector<float>>& planes, std::vector<const float*>& pointers)
{
    const std::size_t got =
        std::fread(interleaved.data(), sizeof(float) * channels, FrameSize * 40, stdin);
    pointers.clear();
    for (int c = 0; c < channels; ++c) {
        auto& plane = planes[static_cast<std::size_t>(c)];
        plane.resize(got);
        for (std::size_t i = 0; i < got; ++i)
            plane[i] = interleaved[i * channels + c];
        pointers.push_back(plane.data());
    }
    return got;
}

// Encodes standard input with `segmented` and with one encoder, whose frames go to
// `singleFrames`; false when either fails.
bool encodeInput(const EncoderSettings& settings, int channels, SegmentedEncoder& segmented,
                 Frames& singleFrames)
{
    int error = 0;
    CodecPtr single = openMp3Encoder(settings, error);
    if (!single || !segmented.start().empty())
        return false;
    FrameRun singleRun;
    std::int64_t at = 0;
    std::vector<float> interleaved(static_cast<std::size_t>(FrameSize * 40 * channels));
    std::vector<std::vector<float>> planes(static_cast<std::size_t>(channels));
    std::vector<const float*> pointers;
    while (const std::size_t got = readPlanes(channels, interleaved, planes, pointers)) {
        if (!segmented.add(pointers.data(), static_cast<int>(got)).empty())
            return false;
        encodeInto(*single, pointers.data(), at, static_cast<std::int64_t>(got), false, singleRun);
        at += static_cast<std::int64_t>(got);
        takeFrames(singleRun, singleFrames);
    }
    encodeInto(*single, nullptr, at, 0, true, singleRun);
    takeFrames(singleRun, singleFrames);
    return segmented.finish().empty();
}

void printJoins(const SegmentedEncoder& segmented, const SegmentedEncoder::Layout& layout,
                const Frames& singleFrames, const Frames& segmentedFrames)
{
    std::map<std::int64_t, int> distances;
    for (const auto& join : segmented.joins()) {
        if (join.kind == SegmentedEncoder::JoinKind::Identity) {
            ++distances[join.frame - (join.boundary - layout.leadInFrames)];
        } else {
            std::printf("reservoir join at frame %lld, the boundary %lld\n",
                        static_cast<long long>(join.frame), static_cast<long long>(join.boundary));
        }
    }
    std::int64_t differing = 0;
    for (std::size_t i = 0; i < std::min(singleFrames.size(), segmentedFrames.size()); ++i)
        differing += singleFrames[i] != segmentedFrames[i];
    std::printf("%s\n", segmented.joinSummary().c_str());
    std::printf("frames %zu (one encoder %zu), differing from one encoder's: %lld\n",
                segmentedFrames.size(), singleFrames.size(), static_cast<long long>(differing));
    std::printf("identity joins by frames after the later encoder's first:");
    for (const auto& [distance, count] : distances)
        std::printf(" %lld:%d", static_cast<long long>(distance), count);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr,
                     "usage: join_bench RATE CHANNELS SEGMENT LEAD_IN TAIL REACH [ENCODERS]\n");
        return 2;
    }
    EncoderSettings settings;
    settings.codec = avcodec_find_encoder_by_name("libmp3lame");
    settings.rate = std::atoi(argv[1]);
    settings.bitRate = 128000;
    const int channels = std::atoi(argv[2]);
    av_channel_layout_default(&settings.layout, channels);
    const SegmentedEncoder::Layout layout{std::atoll(argv[3]), std::atoll(argv[4]),
                                          std::atoll(argv[5]), std::atoll(argv[6])};
    const int encoders = argc > 7 ? std::atoi(argv[7]) : 2;

    Frames segmentedFrames;
    SegmentedEncoder segmented(
        settings, FrameSize, encoders,
        [&](AVPacket& frame) {
            segmentedFrames.emplace_back(frame.data, frame.data + frame.size);
            return std::string();
        },
        layout);
    Frames singleFrames;
    if (!encodeInput(settings, channels, segmented, singleFrames))
        return 1;
    printJoins(segmented, segmented.plan().layout(), singleFrames, segmentedFrames);
    return 0;
}
