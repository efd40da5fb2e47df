// Joining MP3 frames from several encoders into one stream: the frame reader, the join rule
// on streams encoded here, and the segmented encoder that uses both.

#include "converter/mp3/FrameJoin.h"
#include "converter/mp3/Mp3Encoder.h"
#include "converter/mp3/Mp3Frame.h"
#include "converter/mp3/SegmentedEncoder.h"
#include "converter/mp3/Stuffing.h"
#include "tests/support/FlvFixture.h"

#include <QTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int Rate = 48000;
constexpr int FrameSamples = 1152;

// Header and side info written field by field, the audio data area left zero.
class FrameBuilder
{
public:
    FrameBuilder(int bytes) : data_(static_cast<std::size_t>(bytes)) {}
    void put(int value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i, ++position_) {
            if (value >> i & 1)
                data_[position_ >> 3] |= static_cast<std::uint8_t>(0x80 >> (position_ & 7));
        }
    }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::size_t position_ = 0;
};

struct FrameFields
{
    int version = 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    int bitRateIndex = 9;
    int rateIndex = 1;
    bool padding = false;
    bool crc = false;
    int channels = 2;
    int mainDataBegin = 0;
    int blockTypes[2][2]{}; // [granule][channel]
};

std::vector<std::uint8_t> frameOf(const FrameFields& fields, int bytes)
{
    FrameBuilder frame(bytes);
    frame.put(0x7ff, 11);
    frame.put(fields.version, 2);
    frame.put(1, 2); // Layer III
    frame.put(fields.crc ? 0 : 1, 1);
    frame.put(fields.bitRateIndex, 4);
    frame.put(fields.rateIndex, 2);
    frame.put(fields.padding, 1);
    frame.put(0, 1);
    frame.put(fields.channels == 1 ? 3 : 0, 2);
    frame.put(0, 6); // mode extension, copyright, original, emphasis
    if (fields.crc)
        frame.put(0xbeef, 16);
    const bool mpeg1 = fields.version == 3;
    frame.put(fields.mainDataBegin, mpeg1 ? 9 : 8);
    frame.put(0, mpeg1 ? (fields.channels == 1 ? 5 : 3) : fields.channels);
    if (mpeg1)
        frame.put(0, 4 * fields.channels);
    for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule) {
        for (int channel = 0; channel < fields.channels; ++channel) {
            frame.put(0xfff, 12); // lengths and gains, all ones, so that fields cannot slip
            frame.put(0x1ff, 9);
            frame.put(0xff, 8);
            frame.put(mpeg1 ? 0xf : 0x1ff, mpeg1 ? 4 : 9);
            const int type = fields.blockTypes[granule][channel];
            frame.put(type != 0, 1);
            if (type != 0) {
                frame.put(type, 2);
                frame.put(0x3fffff, 20); // mixed flag, tables, sub-block gains: ones
            } else {
                frame.put(0x3fffff, 22);
            }
            frame.put(mpeg1 ? 7 : 3, mpeg1 ? 3 : 2);
        }
    }
    return frame.data();
}

// The stream's samples, planar, from sample `from` on.
std::vector<std::vector<float>> programme(std::int64_t from, std::int64_t count)
{
    std::vector<std::vector<float>> planes(2, std::vector<float>(std::size_t(count)));
    for (int channel = 0; channel < 2; ++channel) {
        for (std::int64_t i = 0; i < count; ++i)
            planes[std::size_t(channel)][std::size_t(i)] =
                programmeSample(double(from + i) / Rate, channel);
    }
    return planes;
}

EncoderSettings stereoSettings()
{
    EncoderSettings settings;
    settings.codec = avcodec_find_encoder_by_name("libmp3lame");
    settings.rate = Rate;
    settings.bitRate = 128000;
    av_channel_layout_default(&settings.layout, 2);
    return settings;
}

// The frames of one encoder that starts at frame `first` and encodes up to frame `end`.
FrameRun encodeFrames(std::int64_t first, std::int64_t end)
{
    const EncoderSettings settings = stereoSettings();
    int error = 0;
    CodecPtr encoder = openMp3Encoder(settings, error);
    FrameRun run;
    run.first = first;
    if (!encoder)
        return run;
    const auto planes = programme(first * FrameSamples, (end - first) * FrameSamples);
    const float* pointers[] = {planes[0].data(), planes[1].data()};
    encodeInto(*encoder, pointers, first * FrameSamples, (end - first) * FrameSamples, true, run);
    return run;
}

int warnings = 0;
void countWarnings(void*, int level, const char* format, va_list arguments)
{
    if (level <= AV_LOG_WARNING) {
        ++warnings;
        std::vfprintf(stderr, format, arguments);
    }
}

// The frames decoded as a strict decoder does, interleaved; empty when it refused any.
std::vector<float> decodeStrictly(const std::vector<const AVPacket*>& frames)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    CodecPtr decoder(avcodec_alloc_context3(codec));
    decoder->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_CRCCHECK;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return {};
    warnings = 0;
    av_log_set_callback(countWarnings);
    std::vector<float> samples;
    FramePtr frame(av_frame_alloc());
    bool refused = false;
    PacketPtr bare(av_packet_alloc());
    for (const AVPacket* packet : frames) {
        // Without the encoders' skip marks: every frame's samples, so that offsets stay put.
        av_packet_ref(bare.get(), packet);
        av_packet_free_side_data(bare.get());
        refused = refused || avcodec_send_packet(decoder.get(), bare.get()) < 0;
        av_packet_unref(bare.get());
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int channel = 0; channel < 2; ++channel)
                    samples.push_back(reinterpret_cast<const float*>(frame->data[channel])[i]);
            }
        }
    }
    av_log_set_callback(av_log_default_callback);
    return refused || warnings > 0 ? std::vector<float>() : samples;
}

// Signal to noise of the decoded samples in [from, to) against the programme, in dB.
double snrAround(const std::vector<float>& decoded, std::int64_t from, std::int64_t to, int delay)
{
    double signal = 0;
    double noise = 0;
    for (std::int64_t i = from; i < to; ++i) {
        for (int channel = 0; channel < 2; ++channel) {
            const double source = programmeSample(double(i) / Rate, channel);
            const double error = decoded[std::size_t(2 * (i + delay) + channel)] - source;
            signal += source * source;
            noise += error * error;
        }
    }
    return 10 * std::log10(signal / std::max(noise, 1e-20));
}

std::vector<const AVPacket*> spliced(const FrameRun& earlier, const FrameRun& later,
                                     std::int64_t at)
{
    std::vector<const AVPacket*> frames;
    for (std::int64_t i = earlier.first; i < at; ++i)
        frames.push_back(&earlier.at(i));
    for (std::int64_t i = at; i < later.end(); ++i)
        frames.push_back(&later.at(i));
    return frames;
}

// A copy of the run's frames [from, to), each with a buffer of its own.
FrameRun copyOf(const FrameRun& run, std::int64_t from, std::int64_t to)
{
    FrameRun copy;
    copy.first = from;
    for (std::int64_t i = from; i < to; ++i) {
        copy.frames.emplace_back(av_packet_clone(&run.at(i)));
        av_packet_make_writable(copy.frames.back().get());
    }
    return copy;
}

bool sameFrames(const FrameRun& a, const FrameRun& b)
{
    if (a.first != b.first || a.frames.size() != b.frames.size())
        return false;
    for (std::int64_t i = a.first; i < a.end(); ++i) {
        if (a.at(i).size != b.at(i).size ||
            !std::equal(a.at(i).data, a.at(i).data + a.at(i).size, b.at(i).data))
            return false;
    }
    return true;
}

void setMainDataBegin(AVPacket& frame, int value)
{
    // MPEG-1 without CRC: nine bits right behind the four bytes of the header.
    frame.data[4] = static_cast<std::uint8_t>(value >> 1);
    frame.data[5] = static_cast<std::uint8_t>((frame.data[5] & 0x7f) | (value & 1) << 7);
}

// What a segmented encoder wrote, and how its segments were joined.
struct SegmentedRun
{
    std::vector<std::vector<std::uint8_t>> written; // empty, or cut short, when it failed
    std::vector<SegmentedEncoder::Join> joins;
    int unjoined = 0;
    std::string summary;
};

// Encodes the programme's first `samples` in pieces of an odd size, so that segments end inside
// them.
SegmentedRun encodeInSegments(const EncoderSettings& settings, std::int64_t samples, int encoders,
                              const SegmentedEncoder::Layout& layout, bool dawdling,
                              const SegmentedEncoder::Hook& hook = {},
                              std::int64_t expectedFrames = 0)
{
    SegmentedRun run;
    SegmentedEncoder segmented(
        settings, FrameSamples, encoders,
        [&](AVPacket& frame) {
            if (dawdling)
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            run.written.emplace_back(frame.data, frame.data + frame.size);
            return std::string();
        },
        layout, expectedFrames);
    segmented.aroundEncoding(hook);
    if (segmented.start() != std::string())
        return run;
    for (std::int64_t at = 0; at < samples; at += 7001) {
        const auto planes = programme(at, std::min<std::int64_t>(7001, samples - at));
        const float* pointers[] = {planes[0].data(), planes[1].data()};
        if (segmented.add(pointers, int(planes[0].size())) != std::string())
            return {};
    }
    if (segmented.finish() != std::string())
        return {};
    run.joins = segmented.joins();
    run.unjoined = segmented.unjoined();
    run.summary = segmented.joinSummary();
    return run;
}

} // namespace

Q_DECLARE_METATYPE(FrameFields)

class Mp3JoinTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The encoders' own chatter (frames left in a parked encoder's queue) stays out.
        av_log_set_level(AV_LOG_QUIET);
    }

    void readsHeaderAndSideInfo_data()
    {
        QTest::addColumn<FrameFields>("fields");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("mainDataStart");
        QTest::addColumn<int>("samples");
        FrameFields stereo;
        stereo.mainDataBegin = 511;
        stereo.blockTypes[0][1] = 2;
        stereo.blockTypes[1][0] = 3;
        QTest::newRow("MPEG-1 stereo 128 kbit/s 48 kHz, largest reservoir")
            << stereo << 384 << 36 << 1152;
        FrameFields mono;
        mono.rateIndex = 0;
        mono.padding = true;
        mono.crc = true;
        mono.channels = 1;
        mono.mainDataBegin = 300;
        mono.blockTypes[1][0] = 1;
        QTest::newRow("MPEG-1 mono 44.1 kHz, padding and CRC") << mono << 418 << 23 << 1152;
        FrameFields lsf;
        lsf.version = 2;
        lsf.bitRateIndex = 8; // 64 kbit/s
        lsf.rateIndex = 1;    // 24 kHz
        lsf.mainDataBegin = 255;
        lsf.blockTypes[0][0] = 2;
        QTest::newRow("MPEG-2 stereo 64 kbit/s 24 kHz") << lsf << 192 << 21 << 576;
        FrameFields low;
        low.version = 0;
        low.bitRateIndex = 1; // 8 kbit/s
        low.rateIndex = 2;    // 8 kHz
        low.channels = 1;
        low.mainDataBegin = 17;
        QTest::newRow("MPEG-2.5 mono 8 kbit/s 8 kHz") << low << 72 << 13 << 576;
    }
    void readsHeaderAndSideInfo()
    {
        QFETCH(FrameFields, fields);
        QFETCH(int, bytes);
        QFETCH(int, mainDataStart);
        QFETCH(int, samples);
        const auto data = frameOf(fields, bytes);
        const std::optional<Mp3Frame> frame = readMp3Frame(data.data(), data.size());
        QVERIFY(frame);
        QCOMPARE(frame->bytes, bytes);
        QCOMPARE(frame->mainDataStart, mainDataStart);
        QCOMPARE(frame->mainDataBegin, fields.mainDataBegin);
        QCOMPARE(frame->samples, samples);
        QCOMPARE(frame->channels, fields.channels);
        for (int granule = 0; granule < frame->granules; ++granule) {
            bool allLong = true;
            for (int channel = 0; channel < fields.channels; ++channel) {
                QCOMPARE(frame->blockType[granule][channel], fields.blockTypes[granule][channel]);
                allLong = allLong && fields.blockTypes[granule][channel] == 0;
            }
            QCOMPARE(frame->longBlocks(granule), allLong);
        }
        // One byte short of the whole frame is no frame.
        QVERIFY(!readMp3Frame(data.data(), data.size() - 1));
    }

    void refusesWhatIsNoLayerThreeFrame_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("value");
        QTest::newRow("no sync") << 0 << 0x7f;
        QTest::newRow("reserved version") << 1 << 0xeb; // version bits 01
        QTest::newRow("layer II") << 1 << 0xfd;
        QTest::newRow("free format") << 2 << 0x04;
        QTest::newRow("bad bit rate") << 2 << 0xf4;
        QTest::newRow("reserved sample rate") << 2 << 0x9c;
    }
    void refusesWhatIsNoLayerThreeFrame()
    {
        QFETCH(int, byte);
        QFETCH(int, value);
        auto data = frameOf(FrameFields{}, 384);
        QVERIFY(readMp3Frame(data.data(), data.size()));
        data[std::size_t(byte)] = static_cast<std::uint8_t>(value);
        QVERIFY(!readMp3Frame(data.data(), data.size()));
    }

    void refusesWindowSwitchingWithALongBlock()
    {
        auto data = frameOf(FrameFields{}, 384);
        // The first granule's first channel: window switching on, block type left 0.
        const int bit = 32 + 9 + 3 + 8 + 12 + 9 + 8 + 4;
        data[std::size_t(bit / 8)] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        data[std::size_t((bit + 1) / 8)] &= static_cast<std::uint8_t>(~(0x80 >> ((bit + 1) % 8)));
        data[std::size_t((bit + 2) / 8)] &= static_cast<std::uint8_t>(~(0x80 >> ((bit + 2) % 8)));
        QVERIFY(!readMp3Frame(data.data(), data.size()));
    }

    // Two encoders of the same programme, the later one starting 16 frames before the
    // boundary: where the rule lets them join, the joined stream decodes strictly, as long as
    // one encoder's, and sounds like it around the join.
    void joinsWhereTheRuleAllows_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::newRow("chord") << 1.0;
        QTest::newRow("noise bursts") << 3.5;
        QTest::newRow("sharp attacks") << 5.5;
        QTest::newRow("silence") << 7.5;
        QTest::newRow("sweep") << 9.2;
    }
    void joinsWhereTheRuleAllows()
    {
        QFETCH(double, seconds);
        const std::int64_t boundary = std::llround(seconds * Rate / FrameSamples);
        const std::int64_t end = boundary + 60;
        FrameRun earlier = encodeFrames(0, end);
        const FrameRun later = encodeFrames(boundary - 16, end);
        QCOMPARE(earlier.end(), later.end());
        const auto frame = findJoin(earlier, later, boundary, boundary + 30);
        QVERIFY2(frame, "no join within 30 frames");
        const auto before = readMp3Frame(earlier.at(*frame - 1).data, 384);
        const auto after = readMp3Frame(later.at(*frame).data, 384);
        const auto free = readMp3Frame(earlier.at(*frame).data, 384);
        QVERIFY(before->longBlocks(1) && after->longBlocks(0));
        QVERIFY(free->mainDataBegin >= after->mainDataBegin);

        const int delay = 1105; // LAME's encoder delay and the decoder's
        const std::int64_t from = (*frame - 4) * FrameSamples;
        const std::int64_t to = from + Rate / 5;
        std::vector<const AVPacket*> single;
        for (std::int64_t i = earlier.first; i < earlier.end(); ++i)
            single.push_back(&earlier.at(i));
        const std::vector<float> reference = decodeStrictly(single);
        QVERIFY(!reference.empty());
        const bool quiet = seconds == 7.5; // silence has no signal to measure
        const double singleSnr = quiet ? 0 : snrAround(reference, from, to, delay);

        FrameRun copy;
        copy.first = earlier.first;
        for (std::int64_t i = earlier.first; i < earlier.end(); ++i)
            copy.frames.emplace_back(av_packet_clone(&earlier.at(i)));
        QVERIFY(joinAt(earlier, later, *frame));
        const std::vector<float> joined = decodeStrictly(spliced(earlier, later, *frame));
        QVERIFY2(!joined.empty(), "a strict decoder refused the joined stream");
        QCOMPARE(joined.size(), reference.size());
        if (!quiet) {
            const double joinedSnr = snrAround(joined, from, to, delay);
            QVERIFY2(
                std::abs(joinedSnr - singleSnr) <= 0.5,
                qPrintable(QStringLiteral("%1 dB against %2 dB").arg(joinedSnr).arg(singleSnr)));
        }

        // With fewer free bytes than the later frame needs, that frame is no join.
        if (after->mainDataBegin > 0) {
            setMainDataBegin(copy.at(*frame), after->mainDataBegin - 1);
            QVERIFY(!findJoin(copy, later, *frame, *frame + 1));
        }
    }

    // The later run takes over where it has become the earlier one: alike from k frames
    // before on, k being the reservoir's reach (two frames of 384 bytes here: 348 audio bytes
    // each), to the end of what both hold but for the last frames, whose stuffing may change.
    void joinsWhereTheStreamsAreAlike_data()
    {
        QTest::addColumn<QString>("later");
        QTest::addColumn<qint64>("expected"); // -1: none
        // Frames 200..260 of one encoder; the later run is a copy from 210 on, changed so.
        QTest::newRow("identical streams") << "same" << qint64(212);
        QTest::newRow("streams that converge late") << "unlike before 230" << qint64(232);
        QTest::newRow("streams that never converge") << "unlike everywhere" << qint64(-1);
        // Frames 240 and 241 may read 239's last bytes: the first s past their reach is 242.
        QTest::newRow("a difference inside the reservoir's reach only")
            << "unlike in 239's last byte" << qint64(242);
        // From s on, every frame both runs hold must agree, not only the 2k+1 around it.
        QTest::newRow("a difference after the first 2k+1 alike") << "unlike in 215" << qint64(218);
        QTest::newRow("only one frame alike before a difference")
            << "unlike before 230 and in 233" << qint64(236);
    }
    void joinsWhereTheStreamsAreAlike()
    {
        QFETCH(QString, later);
        QFETCH(qint64, expected);
        const FrameRun earlier = encodeFrames(0, 260);
        QCOMPARE(reservoirReach(earlier, 240), 2);
        FrameRun copy = copyOf(earlier, 210, 260);
        const auto spoil = [&](std::int64_t frame, int fromEnd) {
            AVPacket& packet = copy.at(frame);
            packet.data[packet.size - 1 - fromEnd] ^= 0x10;
        };
        if (later.startsWith(QLatin1String("unlike before 230"))) {
            for (std::int64_t i = 210; i < 230; ++i)
                spoil(i, 0);
        }
        if (later == QLatin1String("unlike everywhere")) {
            for (std::int64_t i = 210; i < 260; ++i)
                spoil(i, 0);
        }
        if (later == QLatin1String("unlike in 215"))
            spoil(215, 0);
        if (later.endsWith(QLatin1String("in 233")))
            spoil(233, 0);
        if (later == QLatin1String("unlike in 239's last byte"))
            spoil(239, 0);
        const auto found = findIdentity(earlier, copy, 0, 260);
        QCOMPARE(found.value_or(-1), expected);
        // Nothing is found where the earlier run ends before the reach does.
        if (expected >= 0)
            QVERIFY(!findIdentity(copyOf(earlier, 0, expected + 2), copy, 0, 260));
    }

    // Two encoders that differ only in LAME's flipping stuffing bit: flipping the later one's
    // makes it the earlier one, bit for bit, where only stuffing changes.
    void flippingTheStuffingBitMakesTheStreamsAlike()
    {
        // From the silence at 7.5 s on, the reservoir is full: every frame has stuffing. The
        // stuffing after the copy's last frame ends in the next frame, which it lacks.
        const std::int64_t from = std::llround(7.5 * Rate / FrameSamples);
        const std::int64_t to = from + 60;
        const FrameRun earlier = encodeFrames(0, to);
        // The other encoder: the same frames, the flipping bit the other way all through.
        FrameRun later = copyOf(earlier, from, to);
        QVERIFY(flipStuffing(later, from, from, to - 1));
        QVERIFY2(!findIdentity(earlier, later, from, to), "the flip changed nothing");
        // What a decoder reads is untouched.
        std::vector<const AVPacket*> frames[2];
        for (std::int64_t i = from; i < to; ++i) {
            frames[0].push_back(&earlier.at(i));
            frames[1].push_back(&later.at(i));
        }
        const auto decoded = decodeStrictly(frames[1]);
        QVERIFY(!decoded.empty());
        QVERIFY(decoded == decodeStrictly(frames[0]));
        QCOMPARE(findFlippedIdentity(earlier, later, from, to),
                 std::optional<std::int64_t>(from + 2));
        // Flipped back, they are the earlier frames.
        QVERIFY(flipStuffing(later, from, from, to - 1));
        QVERIFY(sameFrames(later, copyOf(earlier, from, to)));
        // The stuffing after a flushed stream's last frame ends with its bytes.
        FrameRun whole = copyOf(earlier, from, earlier.end());
        QVERIFY(flipStuffing(whole, from, earlier.end() - 3, earlier.end()));
        QVERIFY(!sameFrames(whole, copyOf(earlier, from, earlier.end())));

        // Stuffing that is not LAME's is left as it is, and so is every other frame.
        FrameRun spoilt = copyOf(earlier, from, to);
        const auto info = readMp3Frame(spoilt.at(from + 5).data, 384);
        QVERIFY(info && info->mainDataBytes() * 8 > info->audioBits + 8);
        spoilt.at(from + 5).data[383] ^= 0x01;
        const FrameRun before = copyOf(spoilt, from, to);
        QVERIFY(!flipStuffing(spoilt, from, from, to - 1));
        QVERIFY(sameFrames(spoilt, before));
    }

    // Across many boundaries, the segmented encoder writes as many frames as one encoder, in
    // order, each a whole Layer III frame; where every boundary joined by identity, the very
    // frames one encoder writes.
    void segmentsMakeOneEncodersFrameCount_data()
    {
        QTest::addColumn<int>("encoders");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("leadIn");
        QTest::addColumn<int>("tail");
        QTest::addColumn<int>("reach");
        QTest::newRow("two encoders") << 2 << 700 << 16 << 6 << 0;
        QTest::newRow("three encoders, a short last segment") << 3 << 1003 << 16 << 6 << 0;
        QTest::newRow("too short for two segments") << 4 << 90 << 16 << 6 << 0;
        QTest::newRow("end within the first segment's tail") << 2 << 104 << 16 << 6 << 0;
        QTest::newRow("a last segment of three frames") << 2 << 203 << 16 << 6 << 0;
        // The earlier encoder's frames end before the boundary, so it goes on into the next
        // segment until a join turns up.
        QTest::newRow("no frame to join in the tail") << 2 << 700 << 16 << 1 << 0;
        QTest::newRow("a lead-in long enough to come together") << 2 << 1003 << 64 << 8 << 0;
        QTest::newRow("three encoders that come together") << 3 << 1003 << 64 << 8 << 0;
        // Too short a lead-in for the two to be alike within the overlap: the earlier encoder
        // goes on until they are, past the tail.
        QTest::newRow("alike only past the tail") << 2 << 1003 << 24 << 6 << 64;
        QTest::newRow("a last segment within the reach") << 2 << 230 << 16 << 6 << 64;
    }
    void segmentsMakeOneEncodersFrameCount()
    {
        QFETCH(int, encoders);
        QFETCH(int, frames);
        QFETCH(int, leadIn);
        QFETCH(int, tail);
        QFETCH(int, reach);
        const EncoderSettings settings = stereoSettings();
        const std::int64_t samples = std::int64_t(frames) * FrameSamples - 333;
        // A writer that dawdles lets more segments finish before each is joined; the stream
        // must not depend on it.
        const SegmentedEncoder::Layout layout{100, leadIn, tail, reach};
        const SegmentedRun steady = encodeInSegments(settings, samples, encoders, layout, false);
        const SegmentedRun dawdled = encodeInSegments(settings, samples, encoders, layout, true);
        QVERIFY(dawdled.written == steady.written);
        const auto& written = steady.written;
        const auto& joins = dawdled.joins;
        const int unjoined = dawdled.unjoined;
        int error = 0;
        CodecPtr encoder = openMp3Encoder(settings, error);
        FrameRun single;
        const auto planes = programme(0, samples);
        const float* pointers[] = {planes[0].data(), planes[1].data()};
        QCOMPARE(encodeInto(*encoder, pointers, 0, samples, true, single), 0);
        QCOMPARE(written.size(), single.frames.size());
        std::vector<const AVPacket*> packets;
        std::vector<PacketPtr> owned;
        for (const auto& bytes : written) {
            QVERIFY(readMp3Frame(bytes.data(), bytes.size()));
            owned.emplace_back(av_packet_alloc());
            av_new_packet(owned.back().get(), int(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), owned.back()->data);
            packets.push_back(owned.back().get());
        }
        QVERIFY2(!decodeStrictly(packets).empty(), "a strict decoder refused the stream");
        // Every segment that filled up meets the next at a join: by identity anywhere in the
        // overlap or the reach, by the reservoir in the tail or, where the earlier encoder
        // went on, a little further.
        const auto boundaries = std::max<std::int64_t>(0, (samples / FrameSamples - tail) / 100);
        QCOMPARE(std::int64_t(joins.size()) + unjoined, boundaries);
        QCOMPARE(unjoined, 0);
        bool allIdentical = true;
        for (std::size_t k = 0; k < joins.size(); ++k) {
            const std::int64_t join = joins[k].frame;
            const std::int64_t boundary = std::int64_t(k + 1) * 100;
            QCOMPARE(joins[k].boundary, boundary);
            const std::int64_t end = boundary + (tail == 1 ? 20 : tail);
            if (joins[k].kind == SegmentedEncoder::JoinKind::Identity)
                QVERIFY(join > boundary - leadIn && join < std::max(end, boundary + reach));
            else
                QVERIFY(join >= boundary && join < end);
            allIdentical = allIdentical && joins[k].kind == SegmentedEncoder::JoinKind::Identity;
        }
        if (leadIn == 64 || reach > 0)
            QVERIFY2(allIdentical, "a boundary joined by the reservoir");
        if (allIdentical) {
            for (std::int64_t i = 0; i < single.end(); ++i) {
                const AVPacket& frame = single.at(i);
                QVERIFY2(written[std::size_t(i)] ==
                             std::vector<std::uint8_t>(frame.data, frame.data + frame.size),
                         qPrintable(QStringLiteral("frame %1 differs").arg(i)));
            }
        }
    }

    // Where the stream's length is known, the segments shrink as its end comes near, each
    // about what is left shared among the threads, so that the threads end together; they
    // cover the stream exactly, none under the shortest (the last takes what would be left
    // under it), and none longer than the one before it, the last included: a long last one
    // would keep one thread busy while the others have run out of work. With no length known,
    // all are the longest.
    void segmentsShrinkTowardsTheKnownEnd_data()
    {
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("segments"); // 0: not looked at
        QTest::newRow("length not known") << qint64(0) << 2 << 0;
        QTest::newRow("4 min 10 s, two threads") << qint64(10417) << 2 << 9;
        QTest::newRow("4 min 10 s, eight threads") << qint64(10417) << 8 << 0;
        QTest::newRow("an hour, eight threads") << qint64(150000) << 8 << 0;
        QTest::newRow("20 minutes, eight threads") << qint64(50000) << 8 << 0;
        QTest::newRow("an hour, 32 threads") << qint64(150000) << 32 << 0;
        QTest::newRow("one minute, three threads") << qint64(2500) << 3 << 0;
        QTest::newRow("shorter than the shortest segment") << qint64(300) << 2 << 1;
        QTest::newRow("a length no file has") << qint64(1) << 30 << 1;
    }
    void segmentsShrinkTowardsTheKnownEnd()
    {
        QFETCH(qint64, frames);
        QFETCH(int, threads);
        QFETCH(int, segments);
        const EncoderSettings settings = stereoSettings();
        const SegmentedEncoder encoder(settings, FrameSamples, threads, {},
                                       SegmentedEncoder::DefaultLayout, frames);
        const SegmentPlan& plan = encoder.plan();
        const SegmentLayout& layout = plan.layout();
        QVERIFY(layout.shortestFrames >= SegmentedEncoder::DefaultLayout.shortestFrames);
        QVERIFY(layout.segmentFrames >= layout.shortestFrames);
        std::int64_t at = 0;
        std::int64_t previous = layout.segmentFrames;
        int count = 0;
        // With no length known: as far as an hour's worth.
        for (; frames == 0 ? at < 150000 : at < frames; ++count) {
            const std::int64_t length = plan.framesFrom(at);
            QVERIFY2(length <= previous,
                     qPrintable(QStringLiteral("%1 after %2").arg(length).arg(previous)));
            if (frames == 0 || frames <= layout.shortestFrames) {
                QCOMPARE(length, layout.segmentFrames);
            } else {
                const std::int64_t left = frames - at;
                QVERIFY2(length >= layout.shortestFrames || length == left,
                         qPrintable(QString::number(length)));
                // No thread takes more than its share of what is left; once the shares are
                // under the shortest, none takes twice the shortest.
                if (length < layout.segmentFrames &&
                    left >= std::int64_t(plan.threads()) * layout.shortestFrames)
                    QVERIFY(length <= (left + plan.threads() - 1) / plan.threads());
                else if (length < layout.segmentFrames)
                    QVERIFY2(length < 2 * layout.shortestFrames,
                             qPrintable(QString::number(length)));
                QVERIFY(left - length == 0 || left - length >= layout.shortestFrames);
            }
            previous = length;
            at += length;
        }
        if (frames > layout.shortestFrames) {
            QCOMPARE(at, frames);
            // The last round is shorter than the longest: the threads end together.
            QVERIFY(previous < layout.segmentFrames);
        }
        if (segments > 0)
            QCOMPARE(count, segments);
    }

    // The run's memory stays under its cap: a fixed part and so much per thread asked for,
    // never more than 512 MiB; past it the segments shrink, then fewer are held. More are held
    // than there are threads, so that a thread done early finds the next one waiting.
    void theSegmentsHeldFitTheMemoryCap_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        for (const int threads : {1, 2, 8, 32, 256}) {
            QTest::addRow("%d threads, stereo at 48 kHz", threads) << threads << 48000 << 2;
            QTest::addRow("%d threads, mono at 22.05 kHz", threads) << threads << 22050 << 1;
        }
    }
    void theSegmentsHeldFitTheMemoryCap()
    {
        QFETCH(int, threads);
        QFETCH(int, rate);
        QFETCH(int, channels);
        EncoderSettings settings = stereoSettings();
        settings.rate = rate;
        av_channel_layout_uninit(&settings.layout);
        av_channel_layout_default(&settings.layout, channels);
        const int frameSize = rate < 32000 ? 576 : 1152;
        const SegmentedEncoder encoder(settings, frameSize, threads, {});
        const SegmentPlan& plan = encoder.plan();
        const std::int64_t cap = SegmentPlan::memoryFor(threads);
        QVERIFY(cap <= SegmentPlan::MemoryCap);
        QCOMPARE(cap, std::min(40 * SegmentPlan::MiB + threads * 24 * SegmentPlan::MiB,
                               512 * SegmentPlan::MiB));
        QVERIFY2(SegmentPlan::FixedMemory + plan.heldBytes() <= cap,
                 qPrintable(QStringLiteral("%1 segments of %2 frames")
                                .arg(plan.held())
                                .arg(plan.layout().segmentFrames)));
        // The samples of the held segments alone, the rest aside.
        const std::int64_t sampleBytes = plan.held() * (plan.layout().segmentFrames + 72) *
                                         frameSize * channels * std::int64_t(sizeof(float));
        QVERIFY(sampleBytes < cap - SegmentPlan::FixedMemory);
        QVERIFY(plan.threads() >= 1 && plan.threads() <= threads);
        QCOMPARE(plan.encoders(), plan.held() + 1);
        if (threads > 1 && threads <= 8)
            QVERIFY2(plan.held() > threads, "no segment waits for a free thread");
        QVERIFY(plan.layout().segmentFrames >= SegmentedEncoder::DefaultLayout.shortestFrames);
    }

    // A run never holds more segments than its plan: with the first segment's encoder held
    // back, the others run ahead up to the plan's count and no further. Each thread takes the
    // oldest segment waiting, so the segments ahead are all encoded while the first waits.
    void theSegmentsInFlightStayWithinThePlan_data()
    {
        QTest::addColumn<int>("threads");
        for (const int threads : {1, 2, 8, 32})
            QTest::addRow("%d threads", threads) << threads;
    }
    void theSegmentsInFlightStayWithinThePlan()
    {
        QFETCH(int, threads);
        const EncoderSettings settings = stereoSettings();
        const SegmentedEncoder::Layout layout{40, 16, 6, 0};
        const int held =
            SegmentedEncoder(settings, FrameSamples, threads, {}, layout).plan().held();
        const std::int64_t samples = (held + 3) * std::int64_t(40) * FrameSamples + 999;
        std::mutex mutex;
        std::condition_variable encoded;
        std::set<std::int64_t> ahead; // encoded while the first was held back
        std::int64_t furthest = 0;    // the furthest segment begun while it was
        bool firstDone = false;
        bool timedOut = false;
        // With one thread, nothing can run ahead of the first segment.
        const int expected = threads > 1 ? held - 1 : 0;
        const auto holdBack = [&](std::int64_t segment, bool after) {
            std::unique_lock lock(mutex);
            if (segment == 0 && !after) {
                if (!encoded.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return int(ahead.size()) >= expected; }))
                    timedOut = true;
                firstDone = true;
            } else if (!firstDone && segment > 0) {
                furthest = std::max(furthest, segment);
                if (after)
                    ahead.insert(segment);
                encoded.notify_all();
            }
        };
        const SegmentedRun plain = encodeInSegments(settings, samples, threads, layout, false);
        const SegmentedRun run =
            encodeInSegments(settings, samples, threads, layout, false, holdBack);
        QVERIFY(!timedOut);
        QVERIFY2(furthest < held,
                 qPrintable(QStringLiteral("segment %1 began, %2 held").arg(furthest).arg(held)));
        QCOMPARE(int(ahead.size()), expected);
        if (threads > 1)
            QVERIFY2(held > threads, "no more segments in flight than threads");
        QVERIFY(!plain.written.empty());
        QVERIFY(run.written == plain.written);
    }

    // Which encoder encodes which segment follows from the segment's number alone: encoders
    // held back until later ones have finished leave the bytes as they were, whether the
    // segments are all alike or shrink towards a known end, and also where a segment waits
    // for more segments after it than there are threads. The lead-in is too short for the
    // encoders to come together, so every byte after a boundary depends on which encoder,
    // with its history, took the segment.
    void theBytesDoNotDependOnWhichEncoderFinishesFirst_data()
    {
        QTest::addColumn<int>("encoders");
        QTest::addColumn<int>("every"); // segments k with k % every == which wait ...
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("waitFor"); // ... until segment k + waitFor is encoded
        QTest::addColumn<bool>("known");  // the stream's length told: the segments shrink
        QTest::newRow("two encoders, each even segment after the next")
            << 2 << 2 << 0 << 1 << false;
        QTest::newRow("three encoders, each round's first after its last")
            << 3 << 3 << 0 << 2 << false;
        QTest::newRow("four encoders, the second after the fourth") << 4 << 4 << 1 << 2 << false;
        QTest::newRow("two encoders, each third segment after the two next")
            << 2 << 3 << 0 << 2 << false;
        QTest::newRow("shrinking, two encoders, each even segment after the next")
            << 2 << 2 << 0 << 1 << true;
        QTest::newRow("shrinking, three encoders, each third after the four next")
            << 3 << 3 << 1 << 4 << true;
        QTest::newRow("shrinking, eight encoders, each fourth after the seven next")
            << 8 << 4 << 0 << 7 << true;
    }
    void theBytesDoNotDependOnWhichEncoderFinishesFirst()
    {
        QFETCH(int, encoders);
        QFETCH(int, every);
        QFETCH(int, which);
        QFETCH(int, waitFor);
        QFETCH(bool, known);
        const EncoderSettings settings = stereoSettings();
        const SegmentedEncoder::Layout layout{100, 16, 6, 0, 30};
        const std::int64_t samples = 1403 * FrameSamples - 333;
        const std::int64_t expected = known ? 1403 : 0;
        const SegmentedEncoder planned(settings, FrameSamples, encoders, {}, layout, expected);
        // Segments begin until one's samples, its tail too, reach the stream's end.
        std::int64_t segments = 1;
        std::int64_t shortest = layout.segmentFrames;
        for (std::int64_t own = 0;; ++segments) {
            const std::int64_t frames = planned.plan().framesFrom(own);
            shortest = std::min(shortest, frames);
            if ((own + frames + layout.tailFrames) * FrameSamples >= samples)
                break;
            own += frames;
        }
        QVERIFY(planned.plan().held() > waitFor);
        QCOMPARE(shortest < layout.segmentFrames, known);
        const SegmentedRun plain =
            encodeInSegments(settings, samples, encoders, layout, false, {}, expected);
        QVERIFY(!plain.written.empty());
        QCOMPARE(std::int64_t(plain.joins.size()) + plain.unjoined, segments - 1);

        std::mutex mutex;
        std::condition_variable encoded;
        std::set<std::int64_t> done;
        bool timedOut = false;
        int heldBack = 0;
        const auto holdBack = [&](std::int64_t segment, bool after) {
            std::unique_lock lock(mutex);
            if (after) {
                done.insert(segment);
                encoded.notify_all();
                return;
            }
            const std::int64_t awaited = segment + waitFor;
            if (segment % every != which || awaited >= segments)
                return;
            ++heldBack;
            // Never hangs: a run that cannot go on without this segment fails the test.
            if (!encoded.wait_for(lock, std::chrono::seconds(20),
                                  [&] { return done.count(awaited) > 0; }))
                timedOut = true;
        };
        const SegmentedRun held =
            encodeInSegments(settings, samples, encoders, layout, false, holdBack, expected);
        QVERIFY(!timedOut);
        QVERIFY(heldBack >= 3);
        QCOMPARE(held.written.size(), plain.written.size());
        QVERIFY2(held.written == plain.written, "the bytes depend on the encoders' timing");
    }

    // An encoder that cannot open (start() opens them all, on the caller's thread, before a
    // sample is taken) ends the run with one reason and nothing written.
    void aFailingEncoderEndsTheRun()
    {
        EncoderSettings settings = stereoSettings();
        settings.rate = 12345; // no MP3 rate
        int written = 0;
        SegmentedEncoder segmented(settings, FrameSamples, 2, [&](AVPacket&) {
            ++written;
            return std::string();
        });
        const auto planes = programme(0, 5 * Rate);
        const float* pointers[] = {planes[0].data(), planes[1].data()};
        std::string reason = segmented.start();
        for (int piece = 0; piece < 60 && reason.empty(); ++piece)
            reason = segmented.add(pointers, 5 * Rate);
        if (reason.empty())
            reason = segmented.finish();
        QVERIFY2(reason.rfind("Can't start the MP3 encoder: ", 0) == 0, reason.c_str());
        QCOMPARE(written, 0);
    }
};

QTEST_GUILESS_MAIN(Mp3JoinTest)
#include "tst_mp3join.moc"
