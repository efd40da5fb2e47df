/*
 * Splices two runs of MP3 frames indexed by the same frame numbers, an earlier and a later one, so
 * output can pass from one to the other at a frame boundary. canJoinAt and findJoin pick a frame
 * where the later run's reservoir fits in the room the earlier run leaves, and joinAt rewrites the
 * earlier run's bytes before that frame to carry it. findIdentity instead seeks a frame from which
 * both runs agree byte for byte, with reservoirReach bounding how far back each frame's data may
 * reach. Each run holds a contiguous stretch of frames starting at first.
 */
#include "converter/mp3/FrameJoin.h"

#include "converter/mp3/Mp3Frame.h"

#include <algorithm>
#include <span>
#include <vector>

namespace {

std::optional<Mp3Frame> frameOf(const FrameRun& run, std::int64_t frame)
{
    // An index outside [first, end()) gives no frame.
    if (frame < run.first || frame >= run.end())
        return std::nullopt;
    const AVPacket& packet = run.at(frame);
    return readMp3Frame(packet.data, static_cast<std::size_t>(packet.size));
}

// The last `count` audio data bytes before frame `frame`'s header, in stream order; empty when
// the run does not hold that many.
std::vector<std::span<std::uint8_t>> bytesBefore(const FrameRun& run, std::int64_t frame, int count)
{
    std::vector<std::span<std::uint8_t>> pieces;
    // Example: 300 bytes before frame s, with 200 main data bytes in s-1 and 400 in s-2, take all
    // 200 of s-1, then the last 100 of s-2; the reverse puts them in stream order.
    for (std::int64_t i = frame - 1; count > 0; --i) {
        const std::optional<Mp3Frame> info = frameOf(run, i);
        if (!info)
            return {};
        const int take = std::min(count, info->mainDataBytes());
        pieces.emplace_back(run.at(i).data + info->bytes - take, static_cast<std::size_t>(take));
        count -= take;
    }
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}

bool canJoinAt(const FrameRun& earlier, const FrameRun& later, std::int64_t s)
{
    const auto before = frameOf(earlier, s - 1);
    const auto earlierAt = frameOf(earlier, s);
    const auto laterAt = frameOf(later, s);
    // The earlier run must hold frames s-1 and s, the later run frame s; channel and granule
    // counts must agree across the switch, with long blocks on both sides of it.
    if (!before || !earlierAt || !laterAt || before->channels != laterAt->channels ||
        before->granules != laterAt->granules)
        return false;
    // free counts the reservoir bytes the earlier frame at s reads back before its header, needed
    // the same for the later one; the later fits only when free >= needed and both stretches lie
    // in their runs.
    const int free = earlierAt->mainDataBegin;
    const int needed = laterAt->mainDataBegin;
    return before->longBlocks(before->granules - 1) && laterAt->longBlocks(0) && free >= needed &&
           (free == 0 || !bytesBefore(earlier, s, free).empty()) &&
           (needed == 0 || !bytesBefore(later, s, needed).empty());
}

bool sameBytes(const FrameRun& earlier, const FrameRun& later, std::int64_t frame)
{
    const AVPacket& a = earlier.at(frame);
    const AVPacket& b = later.at(frame);
    return a.size == b.size && std::equal(a.data, a.data + a.size, b.data);
}

} // namespace

void FrameRun::dropBefore(std::int64_t frame)
{
    while (first < frame && !frames.empty()) {
        frames.pop_front();
        ++first;
    }
}

std::optional<std::int64_t> findJoin(const FrameRun& earlier, const FrameRun& later,
                                     std::int64_t from, std::int64_t to)
{
    for (std::int64_t s = from; s < to; ++s) {
        if (canJoinAt(earlier, later, s))
            return s;
    }
    return std::nullopt;
}

// Expects canJoinAt(earlier, later, frame) to hold, as the frames it reads are dereferenced
// unchecked.
bool joinAt(FrameRun& earlier, const FrameRun& later, std::int64_t frame)
{
    const int free = frameOf(earlier, frame)->mainDataBegin;
    const int needed = frameOf(later, frame)->mainDataBegin;
    // The bytes to change may sit in frames that share their buffer with someone else.
    for (std::int64_t i = frame - 1, left = free; left > 0; --i) {
        if (av_packet_make_writable(&earlier.at(i)) < 0)
            return false;
        left -= frameOf(earlier, i)->mainDataBytes();
    }
    // The spans are taken only after the packets are made writable, since av_packet_make_writable
    // may move a packet's data to a new buffer.
    const auto target = bytesBefore(earlier, frame, free);
    const auto source = bytesBefore(later, frame, needed);
    std::vector<std::uint8_t> reservoir;
    for (const auto piece : source)
        reservoir.insert(reservoir.end(), piece.begin(), piece.end());
    // Zeros first, then the later run's reservoir, filling the free bytes to the header.
    std::vector<std::uint8_t> fill(static_cast<std::size_t>(free - needed), 0);
    fill.insert(fill.end(), reservoir.begin(), reservoir.end());
    auto next = fill.begin();
    for (const auto piece : target) {
        std::copy_n(next, piece.size(), piece.begin());
        next += static_cast<std::ptrdiff_t>(piece.size());
    }
    return true;
}

std::optional<int> reservoirReach(const FrameRun& run, std::int64_t frame)
{
    // 511 is the largest value the 9-bit main_data_begin field can hold. Example: frames of 200
    // main data bytes each give a reach of 3, as 200, 400, then 600 passes 511.
    constexpr int MostReservoirBytes = 511;
    int frames = 0;
    for (int bytes = 0; bytes < MostReservoirBytes; ++frames) {
        const std::optional<Mp3Frame> info = frameOf(run, frame - 1 - frames);
        if (!info)
            return std::nullopt;
        bytes += info->mainDataBytes();
    }
    return frames;
}

std::optional<std::int64_t> findIdentity(const FrameRun& earlier, const FrameRun& later,
                                         std::int64_t from, std::int64_t to)
{
    const std::int64_t first = std::max(earlier.first, later.first);
    const std::int64_t end = std::min(earlier.end(), later.end());
    // The stuffing after the last frame may still change, and with it the frames it reaches
    // back into: those are left out.
    const std::optional<int> lastReach = reservoirReach(earlier, end - 1);
    if (!lastReach)
        return std::nullopt;
    // limit is the first frame that may still change; only frames before it are compared.
    const std::int64_t limit = end - 1 - *lastReach;
    for (std::int64_t s = std::max(from, first); s < to;) {
        const std::optional<int> reach = reservoirReach(earlier, s);
        // A frame whose window starts before both runs hold frames cannot be compared and is
        // passed over.
        if (!reach || s - *reach < first) {
            ++s;
            continue;
        }
        if (s + *reach >= limit)
            return std::nullopt;
        // Every byte that s can depend on, from its window's start up to limit, must agree in both
        // runs.
        std::int64_t unlike = s - *reach;
        while (unlike < limit && sameBytes(earlier, later, unlike))
            ++unlike;
        if (unlike == limit)
            return s;
        // Every frame up to the unlike one has it within its window.
        s = std::max(s, unlike) + 1;
    }
    return std::nullopt;
}
