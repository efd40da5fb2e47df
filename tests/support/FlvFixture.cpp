/*
 * Builds FLV test inputs in three ways. writeFlv drives a FlvWriter through open, writeStreams and
 * finish in that order. open sets up the muxer, encoders, resampler and header. writeStreams
 * generates stereo float samples and a grey gradient, interleaves the two streams by time, and
 * drains each encoder's packets into the muxer. finish flushes both encoders and writes the
 * trailer, while Contexts frees every libav object whichever step failed. Separate helpers write a
 * single-tag PCM FLV byte by byte, and overwrite existing files with reproducible xorshift bytes.
 */
#include "tests/support/FlvFixture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

// The rate and channel count used for any option left at 0.
struct Defaults
{
    int rate;
    int channels;
};

Defaults defaultsOf(FixtureAudio audio)
{
    switch (audio) {
    case FixtureAudio::Nellymoser:
        return {22050, 1};
    case FixtureAudio::Speex:
        return {16000, 1};
    case FixtureAudio::Adpcm:
        return {22050, 2};
    // Mp3, Aac, Pcm and None all fall here: 44,100 Hz stereo.
    default:
        return {44100, 2};
    }
}

// Turns a negative libav status into its message, for the failure texts the writer returns.
std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Owns every libav object of one fixture. Its destructor frees whatever was allocated, so a step
// may return early at any point without leaking. The muxer's I/O is closed only when it was
// opened, and before the context that holds it is freed.
struct Contexts
{
    AVFormatContext* format = nullptr;
    AVCodecContext* audio = nullptr;
    AVCodecContext* video = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Contexts()
    {
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
        avcodec_free_context(&audio);
        avcodec_free_context(&video);
        swr_free(&resampler);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

// Collects every packet the encoder has ready and rescales it from the encoder's time base to the
// stream's before handing it to the muxer. EAGAIN (the encoder wants more input) and EOF (it is
// fully flushed) are the normal ends and give 0; any other negative status is returned.
int drain(AVCodecContext* codec, AVStream* stream, Contexts& c)
{
    int status;
    while ((status = avcodec_receive_packet(codec, c.packet)) >= 0) {
        av_packet_rescale_ts(c.packet, codec->time_base, stream->time_base);
        c.packet->stream_index = stream->index;
        if (const int error = av_interleaved_write_frame(c.format, c.packet); error < 0)
            return error;
    }
    return status == AVERROR(EAGAIN) || status == AVERROR_EOF ? 0 : status;
}

} // namespace

const char* encoderNameOf(FixtureAudio audio)
{
    switch (audio) {
    case FixtureAudio::Mp3:
        return "libmp3lame";
    case FixtureAudio::Aac:
        return "aac";
    case FixtureAudio::Nellymoser:
        return "nellymoser";
    case FixtureAudio::Adpcm:
        return "adpcm_swf";
    case FixtureAudio::Pcm:
        return "pcm_s16le";
    case FixtureAudio::Speex:
        return "libspeex";
    case FixtureAudio::None:
        break;
    }
    return "";
}

bool canEncode(FixtureAudio audio)
{
    // None needs no encoder; every other kind needs its named encoder in this libavcodec build.
    return audio == FixtureAudio::None || avcodec_find_encoder_by_name(encoderNameOf(audio));
}

float programmeSample(double seconds, int channel)
{
    // The position within the 10-second cycle picks the segment.
    const double u = std::fmod(seconds, 10.0);
    if (u < 3) {
        // The swell moves between 0.2 and 1.0 at 0.5 Hz, and the partials sum to at most 0.48, so
        // the chord stays within ±0.48.
        const double swell = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * seconds);
        return static_cast<float>(swell * (0.25 * std::sin(2 * M_PI * 220 * seconds) +
                                           0.15 * std::sin(2 * M_PI * 330 * seconds + channel) +
                                           0.08 * std::sin(2 * M_PI * 1250 * seconds)));
    }
    if (u < 5) {
        // Bursts of 0.12 s in every quarter second; the noise is a hash of time and channel.
        if (std::fmod(u - 3, 0.25) >= 0.12)
            return 0.01f * static_cast<float>(std::sin(2 * M_PI * 100 * seconds));
        // Time in microseconds, doubled, plus the channel gives each channel its own key. The
        // shift-multiply rounds below mix that key into a well-spread 64-bit value.
        std::uint64_t x = static_cast<std::uint64_t>(std::llround(seconds * 1e6)) * 2 +
                          static_cast<std::uint64_t>(channel);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        // x % 20001 lies in 0..20000, which maps to -1..1 and is then halved, so the noise stays
        // within ±0.5.
        return static_cast<float>(0.5 * (static_cast<double>(x % 20001) / 10000.0 - 1.0));
    }
    if (u < 7) {
        // An attack every 0.15 s: a 2 kHz burst that dies within a few milliseconds.
        const double since = std::fmod(u - 5, 0.15);
        // The envelope falls to 1/e every 4 ms; channel 0 rings at 2 kHz and channel 1 at 2.5 kHz.
        return static_cast<float>(0.8 * std::exp(-since / 0.004) *
                                  std::sin(2 * M_PI * (2000 + 500 * channel) * since));
    }
    if (u < 8)
        return 0;
    const double sweep = u - 8; // 100 Hz to 8 kHz in two seconds
    // The phase's derivative gives the frequency 100 + 3950·sweep Hz, which is 100 Hz at the start
    // and 8,000 Hz at sweep = 2.
    return static_cast<float>(0.3 *
                              std::sin(2 * M_PI * (100 * sweep + (7900.0 / 4) * sweep * sweep)));
}

float clickSample(double seconds, int channel)
{
    constexpr double Period = 0.011;
    // Channel 1 is shifted by 3 ms. The 0.3 ms decay leaves almost nothing of a click long before
    // the next one, 11 ms later.
    const double since = std::fmod(seconds + 0.003 * channel, Period);
    // The index of the current period; every fourth period is accented.
    const bool accent = static_cast<std::int64_t>(seconds / Period) % 4 == 0;
    return static_cast<float>((accent ? 0.9 : 0.5) * std::exp(-since / 0.0003) *
                              std::sin(2 * M_PI * 3000 * since));
}

namespace {

// What the fixture's audio plays at `seconds` on `channel`.
float signalAt(FixtureSignal signal, double seconds, int channel)
{
    switch (signal) {
    case FixtureSignal::Programme:
        return programmeSample(seconds, channel);
    case FixtureSignal::Clicks:
        return clickSample(seconds, channel);
    case FixtureSignal::Tone:
        break;
    }
    // Tone, and anything after it: 440 Hz at 0.3, the same on both channels.
    return static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * seconds));
}

// One fixture being written: the muxer, its encoders and how far each stream has come. Each
// step gives an empty text when done, else why not.
class FlvWriter
{
public:
    explicit FlvWriter(const FlvFixtureOptions& options) : options_(options) {}

    std::string open(const std::string& path);
    std::string writeStreams();
    std::string finish();

private:
    std::string addAudioStream();
    std::string addVideoStream();
    std::string writeAudioFrame();
    std::string writeVideoFrame();

    // A reference, so the options must outlive the writer; writeFlv keeps them for the whole call.
    const FlvFixtureOptions& options_;
    Contexts c_;
    AVStream* audioStream_ = nullptr;
    AVStream* videoStream_ = nullptr;
    // Totals in samples and in video frames, fixed by writeStreams.
    std::int64_t totalAudio_ = 0;
    std::int64_t totalVideo_ = 0;
    // Progress in the same units. audioDone_ also counts any silence padded onto the last frame.
    std::int64_t audioDone_ = 0;
    std::int64_t videoDone_ = 0;
    int frameSize_ = 0;
    // Whether the encoder takes a last frame shorter than frameSize_.
    bool shortLast_ = false;
    // Interleaved stereo floats, two per sample, for one frame.
    std::vector<float> tone_;
};

std::string FlvWriter::open(const std::string& path)
{
    // The "flv" format is named outright rather than guessed from the path's extension.
    int error = avformat_alloc_output_context2(&c_.format, nullptr, "flv", path.c_str());
    if (error < 0)
        return "no FLV muxer: " + errorText(error);
    // The metadata is set before the header is written, so the header carries it.
    for (const auto& [key, value] : options_.metadata)
        av_dict_set(&c_.format->metadata, key.c_str(), value.c_str(), 0);
    c_.frame = av_frame_alloc();
    c_.packet = av_packet_alloc();
    if (std::string failed = addAudioStream(); !failed.empty())
        return failed;
    if (std::string failed = addVideoStream(); !failed.empty())
        return failed;
    // The streams must all exist before the header is written, so the file is opened only now.
    if ((error = avio_open(&c_.format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
        return "can't create " + path + ": " + errorText(error);
    if ((error = avformat_write_header(c_.format, nullptr)) < 0)
        return "can't write the header: " + errorText(error);
    return {};
}

std::string FlvWriter::addAudioStream()
{
    if (options_.audio == FixtureAudio::None)
        return {};
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderNameOf(options_.audio));
    if (!codec)
        return std::string("no encoder ") + encoderNameOf(options_.audio);
    const Defaults defaults = defaultsOf(options_.audio);
    c_.audio = avcodec_alloc_context3(codec);
    c_.audio->sample_rate = options_.sampleRate ? options_.sampleRate : defaults.rate;
    av_channel_layout_default(&c_.audio->ch_layout,
                              options_.channels ? options_.channels : defaults.channels);
    // The encoder's first listed format; the resampler converts to it.
    c_.audio->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c_.audio->bit_rate = 64000;
    // A time base of 1/rate makes each pts a count of samples.
    c_.audio->time_base = {1, c_.audio->sample_rate};
    if (c_.format->oformat->flags & AVFMT_GLOBALHEADER)
        c_.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int error = avcodec_open2(c_.audio, codec, nullptr); error < 0)
        return "can't open the audio encoder: " + errorText(error);
    // The stream is created after the encoder is opened, so its parameters are copied from the
    // opened encoder.
    audioStream_ = avformat_new_stream(c_.format, nullptr);
    avcodec_parameters_from_context(audioStream_->codecpar, c_.audio);
    audioStream_->time_base = c_.audio->time_base;
    // The source is always interleaved stereo float at the encoder's own rate, as tone_ holds it.
    // The resampler changes only the sample format and channel layout, so a mono codec gets a
    // downmix.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&c_.resampler, &c_.audio->ch_layout, c_.audio->sample_fmt,
                            c_.audio->sample_rate, &stereo, AV_SAMPLE_FMT_FLT,
                            c_.audio->sample_rate, 0, nullptr) < 0 ||
        swr_init(c_.resampler) < 0)
        return "can't set up the sample conversion";
    return {};
}

std::string FlvWriter::addVideoStream()
{
    if (!options_.video)
        return {};
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLV1);
    if (!codec)
        return "no FLV1 video encoder";
    c_.video = avcodec_alloc_context3(codec);
    c_.video->width = 64;
    c_.video->height = 48;
    c_.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of 1/10 at 10 fps makes each pts a frame index.
    c_.video->time_base = {1, 10};
    c_.video->framerate = {10, 1};
    c_.video->bit_rate = 100000;
    if (const int error = avcodec_open2(c_.video, codec, nullptr); error < 0)
        return "can't open the video encoder: " + errorText(error);
    videoStream_ = avformat_new_stream(c_.format, nullptr);
    avcodec_parameters_from_context(videoStream_->codecpar, c_.video);
    videoStream_->time_base = c_.video->time_base;
    return {};
}

std::string FlvWriter::writeStreams()
{
    // For example, 3 s at 44,100 Hz gives 132,300 samples and 30 video frames.
    totalAudio_ = c_.audio ? std::llround(options_.seconds * c_.audio->sample_rate) : 0;
    totalVideo_ = c_.video ? std::llround(options_.seconds * 10) : 0;
    // Encoders of any frame size report 0 here, so samplesPerFrame or 1,024 is used instead.
    frameSize_ = c_.audio && c_.audio->frame_size > 0 ? c_.audio->frame_size
                 : options_.samplesPerFrame > 0       ? options_.samplesPerFrame
                                                      : 1024;
    shortLast_ = c_.audio && (c_.audio->codec->capabilities &
                              (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
    tone_.resize(static_cast<std::size_t>(frameSize_) * 2);
    while (audioDone_ < totalAudio_ || videoDone_ < totalVideo_) {
        // Whichever stream is behind in time goes next, so the file interleaves.
        const bool audioNext =
            audioDone_ < totalAudio_ &&
            (videoDone_ >= totalVideo_ ||
             audioDone_ * 10 <= videoDone_ * static_cast<std::int64_t>(c_.audio->sample_rate));
        // Drops the previous frame's buffers and properties, because av_frame_get_buffer needs a
        // frame without buffers.
        av_frame_unref(c_.frame);
        if (std::string failed = audioNext ? writeAudioFrame() : writeVideoFrame(); !failed.empty())
            return failed;
    }
    return {};
}

std::string FlvWriter::writeAudioFrame()
{
    // Only the last frame can be short. For example, 132,300 samples in 1,152-sample frames give
    // 114 full frames and 972 samples left over.
    const int samples =
        static_cast<int>(std::min<std::int64_t>(frameSize_, totalAudio_ - audioDone_));
    // An encoder that takes no short last frame gets it filled up with silence.
    const int fed = shortLast_ ? samples : frameSize_;
    for (int i = 0; i < fed; ++i) {
        // Time is taken from the sample count, so the signal runs on unbroken across frames.
        const double t = static_cast<double>(audioDone_ + i) / c_.audio->sample_rate;
        for (int channel = 0; channel < 2; ++channel)
            tone_[std::size_t(2 * i + channel)] =
                i < samples ? signalAt(options_.signal, t, channel) : 0;
    }
    c_.frame->format = c_.audio->sample_fmt;
    c_.frame->sample_rate = c_.audio->sample_rate;
    av_channel_layout_copy(&c_.frame->ch_layout, &c_.audio->ch_layout);
    c_.frame->nb_samples = fed;
    if (av_frame_get_buffer(c_.frame, 0) < 0)
        return "no memory";
    const std::uint8_t* in[] = {reinterpret_cast<const std::uint8_t*>(tone_.data())};
    // Same rate on both sides, so fed input samples become fed output samples.
    if (swr_convert(c_.resampler, c_.frame->data, fed, in, fed) < 0)
        return "sample conversion failed";
    // Counted in samples, padding included, in the 1/rate time base.
    c_.frame->pts = audioDone_;
    audioDone_ += fed;
    int error;
    if ((error = avcodec_send_frame(c_.audio, c_.frame)) < 0 ||
        (error = drain(c_.audio, audioStream_, c_)) < 0)
        return "audio encoding failed: " + errorText(error);
    return {};
}

std::string FlvWriter::writeVideoFrame()
{
    c_.frame->format = c_.video->pix_fmt;
    c_.frame->width = c_.video->width;
    c_.frame->height = c_.video->height;
    if (av_frame_get_buffer(c_.frame, 0) < 0)
        return "no memory";
    // A gradient that moves from frame to frame, without colour.
    for (int y = 0; y < c_.video->height; ++y)
        for (int x = 0; x < c_.video->width; ++x)
            c_.frame->data[0][y * c_.frame->linesize[0] + x] =
                static_cast<std::uint8_t>(x * 4 + y + videoDone_ * 3);
    // Both chroma planes are half size in 4:2:0 and are filled with 128, the neutral value, which
    // gives grey.
    for (int plane = 1; plane < 3; ++plane)
        for (int y = 0; y < c_.video->height / 2; ++y)
            std::fill_n(c_.frame->data[plane] + y * c_.frame->linesize[plane], c_.video->width / 2,
                        128);
    c_.frame->pts = videoDone_++;
    int error;
    if ((error = avcodec_send_frame(c_.video, c_.frame)) < 0 ||
        (error = drain(c_.video, videoStream_, c_)) < 0)
        return "video encoding failed: " + errorText(error);
    return {};
}

std::string FlvWriter::finish()
{
    int error;
    // A null frame puts each encoder into draining mode; drain then collects its remaining packets
    // until EOF. Both encoders are flushed before the trailer is written.
    for (auto [codec, stream] :
         {std::pair{c_.audio, audioStream_}, std::pair{c_.video, videoStream_}}) {
        if (codec && ((error = avcodec_send_frame(codec, nullptr)) < 0 ||
                      (error = drain(codec, stream, c_)) < 0))
            return "flushing failed: " + errorText(error);
    }
    if ((error = av_write_trailer(c_.format)) < 0)
        return "can't finish the file: " + errorText(error);
    return {};
}

} // namespace

std::string writeFlv(const std::string& path, const FlvFixtureOptions& options)
{
    // Only errors are logged.
    av_log_set_level(AV_LOG_ERROR);
    FlvWriter writer(options);
    std::string error = writer.open(path);
    if (error.empty())
        error = writer.writeStreams();
    if (error.empty())
        error = writer.finish();
    return error;
}

bool truncateFile(const std::string& path, std::uint64_t bytes)
{
    // truncate also extends a shorter file, with zero bytes.
    return ::truncate(path.c_str(), static_cast<off_t>(bytes)) == 0;
}

namespace {

// Xorshift with shifts 13, 17 and 5. A zero state would stay zero forever, so callers start from 1
// when the seed is 0.
std::uint32_t nextRandom(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

std::vector<char> randomBytes(std::uint64_t count, std::uint32_t seed)
{
    std::vector<char> bytes(count);
    std::uint32_t state = seed ? seed : 1;
    for (char& byte : bytes)
        byte = static_cast<char>(nextRandom(state) >> 24);
    return bytes;
}

} // namespace

bool writeRandomFile(const std::string& path, std::uint64_t bytes, std::uint32_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::vector<char> data = randomBytes(bytes, seed);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool damageFile(const std::string& path, std::uint64_t offset, std::uint64_t count)
{
    // Opened for reading as well, so the file must already exist and is not truncated.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    // The offset serves as the seed, so the same offset always gives the same bytes.
    const std::vector<char> data = randomBytes(count, static_cast<std::uint32_t>(offset));
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(file);
}

bool scatterDamage(const std::string& path, std::uint64_t offset, std::uint32_t every,
                   std::uint32_t seed)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    // Reads the whole file into memory.
    std::vector<char> data((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::uint32_t state = seed ? seed : 1;
    for (std::uint64_t at = offset; at < data.size(); ++at) {
        // Each byte draws a number and is hit when that number is divisible by every, about one
        // byte in every. Each hit takes a second draw for the new byte, so the pattern depends on
        // the seed alone.
        if (nextRandom(state) % every == 0)
            data[at] = static_cast<char>(nextRandom(state) >> 24);
    }
    file.seekp(0);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(file);
}

std::string writeOneTagPcmFlv(const std::string& path, int samples)
{
    // The tag's 24-bit data size also counts the one audio header byte, so samples + 1 must fit in
    // 0xFFFFFF.
    if (samples < 1 || samples > OneTagMostSamples)
        return "a tag holds 1 to 16,777,214 samples";
    // Appends the low `bytes` bytes of the value, most significant first.
    const auto big = [](std::string& out, std::uint32_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    };
    // Eleven bytes: the type, a 3-byte size, a 3-byte timestamp with an upper byte after it, and a
    // 3-byte stream id.
    const auto tagHeader = [&big](std::string& out, char type, std::uint32_t dataSize) {
        out += type;
        big(out, dataSize, 3);
        big(out, 0, 3); // timestamp
        big(out, 0, 1); // its upper byte
        big(out, 0, 3); // stream id
    };
    // The file header (audio only) and the first previous-tag size.
    std::string head("FLV\x01\x04\x00\x00\x00\x09", 9);
    // A previous-tag size of 0 stands before the first tag.
    big(head, 0, 4);
    // The stream's properties as a script tag, as real files have them: without about 100
    // bytes behind the header, libavformat does not take the file for an FLV.
    std::string script("\x02\x00\x0AonMetaData\x08", 14);
    big(script, 3, 4);
    // Each entry is a 2-byte name length, the name, number marker 0x00, then the double's 8 bytes
    // in big-endian order.
    const auto number = [&](const std::string& name, double value) {
        big(script, static_cast<std::uint32_t>(name.size()), 2);
        script += name + '\x00';
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        big(script, static_cast<std::uint32_t>(bits >> 32), 4);
        big(script, static_cast<std::uint32_t>(bits), 4);
    };
    number("audiocodecid", 3);
    number("audiosamplerate", 5512);
    number("audiosamplesize", 8);
    // The end marker closes the array.
    script += std::string("\x00\x00\x09", 3);
    tagHeader(head, '\x12', static_cast<std::uint32_t>(script.size()));
    head += script;
    // The previous-tag size counts the 11-byte header plus the data.
    big(head, 11 + static_cast<std::uint32_t>(script.size()), 4);
    const std::uint32_t dataSize = static_cast<std::uint32_t>(samples) + 1;
    tagHeader(head, '\x08', dataSize);
    // Linear PCM, little-endian: 5.5 kHz, 8 bits, mono.
    head += '\x30';
    std::string body(static_cast<std::size_t>(samples), '\0');
    for (int i = 0; i < samples; ++i)
        body[static_cast<std::size_t>(i)] =
            static_cast<char>(128 + std::lround(40 * std::sin(2 * M_PI * 440 * i / 5512.0)));
    std::string tail;
    // Closes the audio tag with its previous-tag size.
    big(tail, 11 + dataSize, 4);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << head << body << tail;
    return file.good() ? std::string() : "can't write " + path;
}
