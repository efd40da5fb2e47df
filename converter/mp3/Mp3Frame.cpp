/*
 * Reads an MPEG audio Layer III frame into an Mp3Frame. The 32-bit header gives the version, the
 * rates, the channel mode and the padding, and from these come the frame's size and where its
 * audio data area starts. BitReader then walks the side info after the header and the CRC, taking
 * main_data_begin, the part2_3_length of each granule and channel, and their block types.
 */
#include "converter/mp3/Mp3Frame.h"

namespace {

class BitReader
{
public:
    explicit BitReader(const std::uint8_t* data) : data_(data) {}
    // Takes `bits` bits, most significant first, from where the last take or skip stopped; it
    // checks no bounds, so it must only read within bytes already known to be there.
    int take(int bits)
    {
        int value = 0;
        for (int i = 0; i < bits; ++i, ++position_)
            value = value << 1 | (data_[position_ >> 3] >> (7 - (position_ & 7)) & 1);
        return value;
    }
    void skip(int bits) { position_ += bits; }

private:
    const std::uint8_t* data_;
    std::size_t position_ = 0;
};

// Layer III bit rates in kbit/s by index, for MPEG-1 and for MPEG-2 and 2.5.
constexpr int BitRates[2][15] = {{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
                                 {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
constexpr int SampleRates[3] = {44100, 48000, 32000}; // MPEG-1; halved for 2, quartered for 2.5

} // namespace

bool Mp3Frame::longBlocks(int granule) const
{
    for (int channel = 0; channel < channels; ++channel) {
        if (blockType[granule][channel] != 0)
            return false;
    }
    return true;
}

std::optional<Mp3Frame> readMp3Frame(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return std::nullopt;
    const std::uint32_t header = std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                 std::uint32_t(data[2]) << 8 | data[3];
    const int version = header >> 19 & 3; // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const int layer = header >> 17 & 3;   // 1 is Layer III
    const bool crc = (header >> 16 & 1) == 0;
    const int bitRateIndex = header >> 12 & 15;
    const int rateIndex = header >> 10 & 3;
    // Refuses data without the 11-bit sync, a reserved version, another layer, free format (index
    // 0), index 15 and a reserved sample rate.
    if ((header & 0xffe00000) != 0xffe00000 || version == 1 || layer != 1 || bitRateIndex == 0 ||
        bitRateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    const bool mpeg1 = version == 3;
    // For example, MPEG-2 with index 0 gives 44100 >> 1 = 22050.
    const int rate = SampleRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int bitRate = BitRates[mpeg1 ? 0 : 1][bitRateIndex] * 1000;

    Mp3Frame frame;
    frame.channels = (header >> 6 & 3) == 3 ? 1 : 2;
    frame.granules = mpeg1 ? 2 : 1;
    frame.samples = mpeg1 ? 1152 : 576;
    // For example, MPEG-1 at 128 kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or
    // 418 with the padding bit.
    frame.bytes = frame.samples / 8 * bitRate / rate + static_cast<int>(header >> 9 & 1);
    const int sideInfo = mpeg1 ? (frame.channels == 1 ? 17 : 32) : (frame.channels == 1 ? 9 : 17);
    frame.mainDataStart = 4 + (crc ? 2 : 0) + sideInfo;
    // This check means the side info read below lies inside `size`.
    if (frame.bytes < frame.mainDataStart || static_cast<std::size_t>(frame.bytes) > size)
        return std::nullopt;

    BitReader bits(data + 4 + (crc ? 2 : 0));
    // This is 9 bits in MPEG-1 and 8 in MPEG-2 and 2.5, which caps the reach back at 511 and 255
    // bytes.
    frame.mainDataBegin = bits.take(mpeg1 ? 9 : 8);
    bits.skip(mpeg1 ? (frame.channels == 1 ? 5 : 3) : frame.channels); // private bits
    if (mpeg1)
        bits.skip(4 * frame.channels); // scale factor selection
    for (int granule = 0; granule < frame.granules; ++granule) {
        for (int channel = 0; channel < frame.channels; ++channel) {
            frame.audioBits += bits.take(12);   // part2_3_length
            bits.skip(9 + 8 + (mpeg1 ? 4 : 9)); // big values, gain, scale factor compression
            if (bits.take(1)) {                 // window switching
                frame.blockType[granule][channel] = bits.take(2);
                // Window switching with a long block is forbidden: the frame is damaged.
                if (frame.blockType[granule][channel] == 0)
                    return std::nullopt;
                bits.skip(1 + 2 * 5 + 3 * 3); // mixed flag, tables, sub-block gains
            } else {
                bits.skip(3 * 5 + 4 + 3); // tables, region counts
            }
            // The last flags of each granule and channel: 3 bits in MPEG-1, and 2 in MPEG-2 and
            // 2.5, which have no preflag.
            bits.skip(mpeg1 ? 3 : 2);
        }
    }
    return frame;
}
