#pragma once

#include "converter/media/Media.h"
#include "converter/mp3/FrameJoin.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cstdint>

// What every encoder of one run is opened with, so that their frames can be joined.
struct EncoderSettings
{
    const AVCodec* codec = nullptr;
    int rate = 0;
    long bitRate = 0;
    AVChannelLayout layout{};
};

// An encoder with the settings, or a negative error code in `error` when it cannot start (also
// where the memory its setup needs is not there). Another thread that allocates meanwhile can
// take that memory: encoders open where no other thread of the run does.
CodecPtr openMp3Encoder(const EncoderSettings& settings, int& error);

// Encodes `count` samples, planar floats of which the first is sample `at` of the whole
// stream, and appends the frames that come out to `run`; flushes the encoder after them when
// `last`. 0, or a negative error code.
int encodeInto(AVCodecContext& encoder, const float* const* planes, std::int64_t at,
               std::int64_t count, bool last, FrameRun& run);
