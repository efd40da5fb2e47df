#include "converter/mp3/Stuffing.h"

#include "converter/mp3/Mp3Frame.h"

#include <lame/lame.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// The audio data areas of a run's frames as one stream of bytes, as a decoder reads them.
class MainData
{
public:
    explicit MainData(FrameRun& run) : run_(run)
    {
        std::int64_t offset = 0;
        for (std::int64_t frame = run.first; frame < run.end(); ++frame) {
            const AVPacket& packet = run.at(frame);
            const auto info = readMp3Frame(packet.data, static_cast<std::size_t>(packet.size));
            if (!info) {
                valid_ = false;
                return;
            }
            areas_.push_back({offset, info->mainDataStart, info->mainDataBytes(),
                              offset - info->mainDataBegin, info->audioBits});
            offset += info->mainDataBytes();
        }
        bytes_ = offset;
    }

    bool valid() const { return valid_; }
    std::int64_t bits() const { return bytes_ * 8; }
    // Where frame j's audio begins and ends, in bits.
    std::int64_t audioStart(std::int64_t frame) const { return area(frame).dataStart * 8; }
    std::int64_t audioEnd(std::int64_t frame) const
    {
        return area(frame).dataStart * 8 + area(frame).audioBits;
    }
    // The frame whose area holds bit `bit`.
    std::int64_t frameAt(std::int64_t bit) const
    {
        const auto after =
            std::upper_bound(areas_.begin(), areas_.end(), bit / 8,
                             [](std::int64_t byte, const Area& area) { return byte < area.start; });
        return run_.first + (after - areas_.begin()) - 1;
    }
    int bit(std::int64_t at) const
    {
        const std::uint8_t byte = *locate(at);
        return byte >> (7 - at % 8) & 1;
    }
    void flip(std::int64_t at) { *locate(at) ^= static_cast<std::uint8_t>(0x80 >> (at % 8)); }

private:
    struct Area
    {
        std::int64_t start; // in the stream of areas, bytes
        int headerBytes;    // before the area, in its frame
        int bytes;
        std::int64_t dataStart; // the frame's audio, bytes; before `start` by main_data_begin
        int audioBits;
    };
    const Area& area(std::int64_t frame) const
    {
        return areas_[static_cast<std::size_t>(frame - run_.first)];
    }
    std::uint8_t* locate(std::int64_t bit) const
    {
        const std::int64_t frame = frameAt(bit);
        const Area& in = area(frame);
        return run_.at(frame).data + in.headerBytes + (bit / 8 - in.start);
    }

    FrameRun& run_;
    std::vector<Area> areas_;
    std::int64_t bytes_ = 0;
    bool valid_ = true;
};

// One stretch of LAME's stuffing of `length` bits: "LAME" as far as whole bytes fit, the
// version when 32 bits are left after those, then flipping bits. How many bits come before
// those.
std::int64_t flippingFrom(std::int64_t length, std::string_view version)
{
    std::int64_t left = length;
    for (int letter = 0; letter < 4 && left >= 8; ++letter)
        left -= 8;
    if (left >= 32) {
        for (std::size_t i = 0; i < version.size() && left >= 8; ++i)
            left -= 8;
    }
    return length - left;
}

// The gap's bits as stretches of stuffing, each one's flipping bits appended to `flips` as
// ranges; false when they are not LAME's. Each stretch of a byte or more begins with "L", so
// its flipping bits run until a bit breaks the alternation, at most three bits into the next
// "L" (0100 1100).
bool parseGap(const MainData& data, std::int64_t start, std::int64_t end, std::string_view version,
              std::vector<std::pair<std::int64_t, std::int64_t>>& flips)
{
    const std::string text = "LAME" + std::string(version);
    const auto matches = [&](std::int64_t at, std::size_t letters) {
        if (at + 8 * static_cast<std::int64_t>(letters) > end)
            return false;
        for (std::int64_t i = 0; i < 8 * static_cast<std::int64_t>(letters); ++i) {
            if (data.bit(at + i) !=
                (static_cast<unsigned char>(text[std::size_t(i / 8)]) >> (7 - i % 8) & 1))
                return false;
        }
        return true;
    };
    for (std::int64_t at = start; at < end;) {
        std::size_t letters = text.size();
        while (letters > 0 && !matches(at, letters))
            --letters;
        const std::int64_t flipping = at + 8 * static_cast<std::int64_t>(letters);
        std::int64_t stop = flipping;
        while (stop + 1 < end && data.bit(stop) != data.bit(stop + 1))
            ++stop;
        stop = std::min(end, stop + 1);
        std::int64_t next = end;
        if (stop < end) {
            next = -1;
            for (std::int64_t candidate = std::max(flipping, stop - 3); candidate <= stop;
                 ++candidate) {
                if (matches(candidate, 1)) {
                    next = candidate;
                    break;
                }
            }
            if (next < 0)
                return false;
        }
        if (flippingFrom(next - at, version) != flipping - at)
            return false;
        flips.emplace_back(flipping, next);
        at = next;
    }
    return true;
}

} // namespace

std::string_view lameVersion()
{
    return get_lame_short_version();
}

bool flipStuffing(FrameRun& run, std::int64_t bytesFrom, std::int64_t gapsFrom, std::int64_t gapsTo,
                  std::string_view version)
{
    MainData data(run);
    if (!data.valid())
        return false;
    gapsFrom = std::max(gapsFrom, run.first);
    gapsTo = std::min(gapsTo, run.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> flips; // bit ranges
    for (std::int64_t frame = gapsFrom; frame < gapsTo; ++frame) {
        const std::int64_t start = data.audioEnd(frame);
        const std::int64_t end = frame + 1 < run.end() ? data.audioStart(frame + 1) : data.bits();
        // Stuffing that begins before the run's first byte is not all there, and none of it
        // can be in the frames to flip.
        if (start < 0)
            continue;
        if (start > end)
            return false;
        if (!parseGap(data, start, end, version, flips))
            return false;
    }
    for (const auto& [from, to] : flips) {
        for (std::int64_t bit = from; bit < to; ++bit) {
            if (data.frameAt(bit) >= bytesFrom)
                data.flip(bit);
        }
    }
    return true;
}

std::optional<std::int64_t> findFlippedIdentity(const FrameRun& earlier, const FrameRun& later,
                                                std::int64_t from, std::int64_t to)
{
    // Only the frames both runs hold can be alike.
    FrameRun flipped;
    flipped.first = later.first;
    for (std::int64_t frame = later.first; frame < std::min(later.end(), earlier.end()); ++frame) {
        flipped.frames.emplace_back(av_packet_clone(&later.at(frame)));
        if (!flipped.frames.back() || av_packet_make_writable(flipped.frames.back().get()) < 0)
            throw std::bad_alloc();
    }
    if (!flipStuffing(flipped, flipped.first, flipped.first, flipped.end() - 1))
        return std::nullopt;
    return findIdentity(earlier, flipped, from, std::min(to, flipped.end() - 1));
}
