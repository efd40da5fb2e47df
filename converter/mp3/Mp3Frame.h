#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// What one MPEG audio Layer III frame's header and side info say about where its audio data
// lies: enough to join frames from two encoders into one valid stream.
struct Mp3Frame
{
    int bytes = 0;         // the whole frame, header included
    int mainDataStart = 0; // offset of the audio data area, after header, CRC and side info
    int mainDataBegin = 0; // how many bytes of this frame's audio data come before its header
    int samples = 0;       // per channel: 1152 in MPEG-1, 576 in MPEG-2 and 2.5
    int granules = 0;      // 2 in MPEG-1, 1 in MPEG-2 and 2.5
    int channels = 0;      // 1 or 2
    int blockType[2][2]{}; // [granule][channel]: 0 long, 1 start, 2 short, 3 stop
    int audioBits = 0;     // of the audio data, from its first byte; the rest is stuffing

    int mainDataBytes() const { return bytes - mainDataStart; }
    // True when every channel of the granule is a long block.
    bool longBlocks(int granule) const;
};

// The frame at the start of `data`, or nothing when that is no complete, well-formed Layer
// III frame. Free format is refused: its size is not in the header.
std::optional<Mp3Frame> readMp3Frame(const std::uint8_t* data, std::size_t size);
