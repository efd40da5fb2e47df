#pragma once

#include "converter/media/Media.h"

#include <cstdint>
#include <deque>
#include <optional>

// The MP3 frames one encoder made, each numbered by its place in the whole stream: an encoder
// that starts at sample n * frame size makes frame n first, on the same samples as one encoder
// for the whole stream would.
struct FrameRun
{
    std::int64_t first = 0;
    std::deque<PacketPtr> frames;

    std::int64_t end() const { return first + static_cast<std::int64_t>(frames.size()); }
    AVPacket& at(std::int64_t frame) const
    {
        return *frames[static_cast<std::size_t>(frame - first)];
    }
    void dropBefore(std::int64_t frame);
};

// The reservoir's reach: how many frames before `frame` hold the 511 bytes that the audio data
// of `frame` or of any frame after it may begin in. Nothing when the run does not hold them.
std::optional<int> reservoirReach(const FrameRun& run, std::int64_t frame);

// The first frame s in [from, to) from which the later run is the earlier one: the frames
// from s-k on are the same bytes in both, k being the reservoir's reach before s, up to the
// end of what both hold and for k frames after s at least. The later run's frames from s on
// then read only bytes the two runs share. All the frames both encoders wrote from there on
// are asked to agree, not a few: in silence two encoders write the same frames while what
// they learnt of the music before it still differs. The last frames, whose stuffing the next
// frame may still change, are left out. Nothing when there is none.
std::optional<std::int64_t> findIdentity(const FrameRun& earlier, const FrameRun& later,
                                         std::int64_t from, std::int64_t to);

// An MP3 frame's audio data may begin up to 511 bytes before its header, in the unused tail of
// earlier frames (the bit reservoir), so two encoders' frames cannot simply follow each other.
// The later run may take over at frame s when the earlier run leaves at least as many bytes
// free before header s as the later run's frame s needs there, and both sides of the boundary
// are long blocks. The first such frame in [from, to), or nothing.
std::optional<std::int64_t> findJoin(const FrameRun& earlier, const FrameRun& later,
                                     std::int64_t from, std::int64_t to);

// Makes the earlier run's frames before `frame` lead into the later run's frame `frame`: the
// later run's reservoir bytes go into the last free bytes before that header, and the free
// bytes in front of them are zeroed (they count as ancillary data). `frame` must be one that
// findJoin gave; a frame that findIdentity gave needs no change. False when a frame could not be
// made writable (out of memory).
bool joinAt(FrameRun& earlier, const FrameRun& later, std::int64_t frame);
