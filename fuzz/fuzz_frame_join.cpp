// Joining two runs of MP3 frames: the bytes are cut into frames where the frame reader finds
// them (and into short pieces where it does not); the first half and the whole are the two
// encoders' runs, joined wherever the rule allows; the later run's stuffing is flipped, and
// flipped back to the bytes it had.

#include "converter/mp3/FrameJoin.h"
#include "converter/mp3/Mp3Frame.h"
#include "converter/mp3/Stuffing.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

PacketPtr packetOf(const std::uint8_t* data, int size)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), size) < 0)
        std::abort();
    std::memcpy(packet->data, data, static_cast<std::size_t>(size));
    return packet;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int start = data[0] % 8; // where the later run begins, in frames
    FrameRun earlier;
    FrameRun later;
    later.first = start;
    std::size_t at = 1;
    for (int frame = 0; at < size; ++frame) {
        const auto info = readMp3Frame(data + at, size - at);
        const int bytes = info ? info->bytes : 1 + data[at] % 64;
        const int taken = static_cast<int>(std::min<std::size_t>(std::size_t(bytes), size - at));
        if (info && (info->mainDataStart > info->bytes || info->mainDataBegin < 0))
            std::abort();
        earlier.frames.push_back(packetOf(data + at, taken));
        if (frame >= start)
            later.frames.push_back(packetOf(data + at, taken));
        at += static_cast<std::size_t>(taken);
    }
    std::vector<std::vector<std::uint8_t>> before;
    for (const auto& packet : later.frames)
        before.emplace_back(packet->data, packet->data + packet->size);
    if (flipStuffing(later, later.first, later.first, later.end())) {
        if (!flipStuffing(later, later.first, later.first, later.end()))
            std::abort();
        for (std::size_t i = 0; i < before.size(); ++i) {
            const AVPacket& packet = *later.frames[i];
            if (std::vector<std::uint8_t>(packet.data, packet.data + packet.size) != before[i])
                std::abort();
        }
    }
    const std::int64_t half = earlier.end() / 2;
    while (earlier.end() > half + 1)
        earlier.frames.pop_back();
    for (const auto identity : {findIdentity(earlier, later, 0, earlier.end() + 2),
                                findFlippedIdentity(earlier, later, 0, earlier.end() + 2)}) {
        if (identity && (*identity < later.first || *identity >= earlier.end()))
            std::abort();
    }
    if (const auto frame = findJoin(earlier, later, 0, earlier.end() + 2)) {
        if (*frame <= earlier.first || *frame >= earlier.end() || *frame >= later.end())
            std::abort();
        if (!joinAt(earlier, later, *frame))
            std::abort();
    }
    return 0;
}
