/*
 * Prints a summary of the input in the shape of ffmpeg's probe output: the duration, start and
 * bit-rate line, then the container format with the echoed path, then the container's metadata
 * tags, then one line per stream. It opens the input through openInput and, if that gives no
 * context, passes the reason to fail. Each stream line is built by streamLine, which formats its
 * decimals with the same regional separators.
 */
#include "converter/Probe.h"

#include "converter/media/Media.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>

namespace {

// Builds a stream's line: its media type with the first letter capitalised, the codec name, then
// for audio the rate, channel layout and sample format, for video the pixel format, size and
// average frame rate, and last the bit rate when it is known.
std::string streamLine(const AVStream& stream, const RegionalSeparators& separators)
{
    const AVCodecParameters& codec = *stream.codecpar;
    // av_get_media_type_string can return null for a type it does not know, and constructing a
    // std::string from null is undefined, so "unknown" is used then.
    std::string line = std::string(av_get_media_type_string(codec.codec_type)
                                       ? av_get_media_type_string(codec.codec_type)
                                       : "unknown");
    // This guard keeps line[0] in range even though both branches give a non-empty string.
    if (!line.empty())
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    line += std::string(": ") + avcodec_get_name(codec.codec_id);
    if (codec.codec_type == AVMEDIA_TYPE_AUDIO) {
        char layout[64] = "unknown";
        av_channel_layout_describe(&codec.ch_layout, layout, sizeof layout);
        // For example, a 44100 Hz stereo stream adds ", 44100 Hz, stereo" before its sample
        // format.
        line += ", " + std::to_string(codec.sample_rate) + " Hz, " + layout;
        if (const char* format = av_get_sample_fmt_name(static_cast<AVSampleFormat>(codec.format)))
            line += std::string(", ") + format;
    } else if (codec.codec_type == AVMEDIA_TYPE_VIDEO) {
        if (const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(codec.format)))
            line += std::string(", ") + format;
        line += ", " + std::to_string(codec.width) + "x" + std::to_string(codec.height);
        // Both parts must be positive, because an unset rate of 0/0 would divide by zero in
        // av_q2d. For example, 30000/1001 prints as 29.97 fps with the run's decimal mark.
        if (stream.avg_frame_rate.num > 0 && stream.avg_frame_rate.den > 0)
            line += ", " + formatDecimal(av_q2d(stream.avg_frame_rate), 2, separators) + " fps";
    }
    // This is integer division, so 128000 bit/s shows as 128 kb/s and anything under 1000 shows as
    // 0.
    if (codec.bit_rate > 0)
        line += ", " + std::to_string(codec.bit_rate / 1000) + " kb/s";
    return line;
}

} // namespace

int probe(InputFile& input, const RegionalSeparators& separators)
{
    std::string reason;
    const InputPtr context = openInput(input, reason);
    if (!context)
        return fail(reason);
    // AV_NOPTS_VALUE marks an unknown value, which prints as N/A rather than a huge negative time.
    const std::string duration = context->duration == AV_NOPTS_VALUE
                                     ? "N/A"
                                     : formatClockTime(context->duration, separators);
    // start_time is in microseconds (AV_TIME_BASE), so 1500000 prints as 1.500000.
    const std::string start = context->start_time == AV_NOPTS_VALUE
                                  ? "N/A"
                                  : formatDecimal(context->start_time / 1e6, 6, separators);
    const std::string bitrate =
        context->bit_rate > 0 ? std::to_string(context->bit_rate / 1000) + " kb/s" : "N/A";
    // The duration comes first: the program reads the first "Duration:" it sees, and the
    // path and the tags that follow are the input's, not ours.
    std::printf("  Duration: %s, start: %s, bitrate: %s\n", duration.c_str(), start.c_str(),
                bitrate.c_str());
    std::printf("Input #0, %s, from '%s':\n", context->iformat->name, echoed(input.path()).c_str());
    if (av_dict_count(context->metadata) > 0) {
        std::printf("  Metadata:\n");
        const AVDictionaryEntry* entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry resumes after it, so the loop visits each tag once in stored order.
        while ((entry = av_dict_get(context->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
            std::printf("    %-16s: %s\n", echoed(entry->key).c_str(),
                        echoed(entry->value).c_str());
    }
    for (unsigned i = 0; i < context->nb_streams; ++i)
        std::printf("  Stream #0:%u: %s\n", i,
                    streamLine(*context->streams[i], separators).c_str());
    // The flush makes sure the whole summary has left the buffer before the caller goes on.
    std::fflush(stdout);
    return 0;
}
