#include "converter/Transcoder.h"

#include "converter/Report.h"
#include "converter/media/AudioSource.h"
#include "converter/media/Media.h"
#include "converter/media/SampleQueue.h"
#include "converter/mp3/Mp3Encoder.h"
#include "converter/mp3/SegmentedEncoder.h"
#include "converter/output/OutputFile.h"
#include "shared/FileIdentity.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace {

int supportedRate(int rate)
{
    for (int supported : Mp3SampleRates) {
        if (rate <= supported)
            return supported;
    }
    return 48000;
}

class ProgressReport
{
public:
    explicit ProgressReport(const RegionalSeparators& separators) : separators_(separators) {}

    // False when the line could not be written: nobody reads the progress any more.
    bool update(std::int64_t bytes, std::int64_t samples, int rate, bool last)
    {
        // A line a quarter of a second, and one for every half minute of audio at least: on
        // many cores the frames come in a segment at a time, and a quick run would show none.
        const auto now = std::chrono::steady_clock::now();
        if (!last && now < next_ && samples < nextSamples_)
            return true;
        next_ = now + std::chrono::milliseconds(250);
        nextSamples_ = samples + std::int64_t{30} * rate;
        const double seconds = static_cast<double>(samples) / rate;
        const double kbits = seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1000 : 0;
        std::printf("size=%8lldkB time=%s bitrate=%6skbits/s\n",
                    static_cast<long long>((bytes + 1023) / 1024),
                    formatDecimal(seconds, 2, separators_).c_str(),
                    formatDecimal(kbits, 1, separators_).c_str());
        return std::fflush(stdout) == 0 && !std::ferror(stdout);
    }

private:
    const RegionalSeparators& separators_;
    std::chrono::steady_clock::time_point next_{};
    std::int64_t nextSamples_ = 0;
};

// Cancels the queue and joins the decoding thread on every way out, exceptions included.
class DecodingThread
{
public:
    DecodingThread(SampleQueue& queue, AudioSource& source)
        : queue_(queue), thread_([&source] { source.run(); })
    {
    }
    ~DecodingThread()
    {
        if (thread_.joinable()) {
            queue_.cancel();
            thread_.join();
        }
    }
    void join() { thread_.join(); }

private:
    SampleQueue& queue_;
    std::thread thread_;
};

struct OutputContextFreer
{
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// The input's audio: its demuxer and the decoder of its best audio stream.
struct AudioInput
{
    InputPtr format;
    int stream = -1;
    CodecPtr decoder;
    std::string name; // as the reasons show it
};

// The MP3 encoder and the writer over the output file.
struct Mp3Output
{
    ~Mp3Output()
    {
        if (context)
            context->pb = nullptr;
        av_channel_layout_uninit(&settings.layout);
    }

    EncoderSettings settings;
    CodecPtr encoder;
    std::unique_ptr<AVFormatContext, OutputContextFreer> context;
    AVStream* stream = nullptr;
    // Declared after the writer's context, so it goes first on every way out: a failed run's
    // file is removed then, and the context, which never closes an I/O of the caller's own
    // (AVFMT_FLAG_CUSTOM_IO), is freed after it without touching it.
    OutputFile file;
    std::string name;

    std::string writeFailure(int error) const
    {
        return "Can't write '" + name + "': " + errorText(error) + ".";
    }
};

// Empty when the input is open and its audio can be decoded; else why not.
std::string openInputAndDecoder(InputFile& file, AudioInput& input)
{
    input.name = echoed(file.path());
    std::string reason;
    input.format = openInput(file, reason);
    if (!input.format)
        return reason;
    const AVCodec* codec = nullptr;
    input.stream = av_find_best_stream(input.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (input.stream < 0 || !codec)
        return input.stream == AVERROR_DECODER_NOT_FOUND
                   ? "No decoder for the audio of '" + input.name + "'."
                   : "No audio stream in '" + input.name + "'.";
    // Only the audio is ever read past the demuxer; video packets are dropped there.
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        if (static_cast<int>(i) != input.stream)
            input.format->streams[i]->discard = AVDISCARD_ALL;
    }
    input.decoder.reset(avcodec_alloc_context3(codec));
    if (!input.decoder)
        throw std::bad_alloc();
    if (avcodec_parameters_to_context(input.decoder.get(),
                                      input.format->streams[input.stream]->codecpar) < 0 ||
        avcodec_open2(input.decoder.get(), codec, nullptr) < 0)
        return "Can't decode the audio of '" + input.name + "'.";
    return {};
}

// Empty when the encoder runs and the output file has its header; else why not.
std::string openEncoderAndOutput(const ConverterOptions& options, const AudioInput& input,
                                 Mp3Output& output, OutputClaim* claim, const std::string& refused)
{
    const std::string& path = *options.output;
    output.name = echoed(path);
    const AVCodecParameters& audio = *input.format->streams[input.stream]->codecpar;
    EncoderSettings& settings = output.settings;
    settings.rate = options.sampleRate.value_or(supportedRate(audio.sample_rate));
    settings.bitRate = options.bitRate;
    av_channel_layout_default(&settings.layout,
                              options.channels.value_or(audio.ch_layout.nb_channels >= 2 ? 2 : 1));
    settings.codec = avcodec_find_encoder_by_name(options.audioCodec.c_str());
    if (!settings.codec)
        return "The encoder " + options.audioCodec + " is missing.";
    int error = 0;
    output.encoder = openMp3Encoder(settings, error);
    if (!output.encoder)
        return "Can't start the MP3 encoder: " + errorText(error) + ".";
    AVCodecContext* encoder = output.encoder.get();

    if (!refused.empty())
        return refused;
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "mp3", nullptr) < 0 || !context)
        return "The MP3 writer is missing.";
    output.context.reset(context);
    output.stream = avformat_new_stream(context, nullptr);
    if (!output.stream || avcodec_parameters_from_context(output.stream->codecpar, encoder) < 0)
        throw std::bad_alloc();
    output.stream->time_base = encoder->time_base;
    for (const char* tag : {"title", "artist", "album", "comment"}) {
        if (const AVDictionaryEntry* entry = av_dict_get(input.format->metadata, tag, nullptr, 0);
            entry && av_dict_set(&context->metadata, tag, entry->value, 0) < 0)
            throw std::bad_alloc();
    }
    std::string reason;
    if (!output.file.open(path, reason, claim))
        return reason;
    context->pb = output.file.io();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The writer would otherwise flush its buffer, one system call, after every frame.
    context->flush_packets = 0;
    if (const int error = avformat_write_header(context, nullptr); error < 0)
        return output.writeFailure(error);
    return {};
}

std::string progressLostReason(int error)
{
    return std::string("Can't write the progress: ") + std::strerror(error) + ".";
}

// Writes the stream's frames in order, with the progress lines.
class FrameWriter
{
public:
    FrameWriter(Mp3Output& output, ProgressReport& progress, const std::int64_t& samplesRead)
        : output_(output), progress_(progress), samplesRead_(samplesRead),
          frameSize_(output.encoder->frame_size)
    {
    }

    // Empty, or why the frame or the progress could not be written.
    std::string write(AVPacket& frame)
    {
        av_packet_rescale_ts(&frame, output_.encoder->time_base, output_.stream->time_base);
        frame.stream_index = output_.stream->index;
        int error = av_write_frame(output_.context.get(), &frame);
        // A full disk or a broken file ends the run at the first failed write.
        if (error >= 0)
            error = output_.file.error();
        if (error < 0)
            return output_.writeFailure(error);
        // The time never runs ahead of the audio in the file.
        written_ += frameSize_;
        if (!progress_.update(avio_tell(output_.context->pb), std::min(written_, samplesRead_),
                              output_.settings.rate, false))
            return progressLostReason(errno);
        return {};
    }

    std::string writeAll(FrameRun& run)
    {
        for (; !run.frames.empty(); run.frames.pop_front()) {
            if (std::string reason = write(*run.frames.front()); !reason.empty())
                return reason;
        }
        return {};
    }

private:
    Mp3Output& output_;
    ProgressReport& progress_;
    const std::int64_t& samplesRead_;
    const int frameSize_;
    std::int64_t written_ = 0;
};

// Planar float buffers of one size for every channel.
struct SampleBuffer
{
    SampleBuffer(int channels, int samples)
        : planes(static_cast<std::size_t>(channels), std::vector<float>(std::size_t(samples)))
    {
        for (auto& plane : planes) {
            bytes.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
            floats.push_back(plane.data());
        }
    }
    std::vector<std::vector<float>> planes;
    std::vector<std::uint8_t*> bytes;
    std::vector<const float*> floats;
};

// The queue's samples through the one encoder, its frames written as they come. Empty when
// every sample is encoded, the encoder's end included; else why not.
std::string encodeInOne(SampleQueue& queue, Mp3Output& output, FrameWriter& writer, int chunk,
                        std::int64_t& samples)
{
    AVCodecContext& encoder = *output.encoder;
    SampleBuffer buffer(encoder.ch_layout.nb_channels, chunk);
    FrameRun run;
    for (;;) {
        const int got = queue.pop(buffer.bytes.data(), chunk);
        if (const int error =
                encodeInto(encoder, buffer.floats.data(), samples, got, got == 0, run);
            error < 0)
            return output.writeFailure(error);
        samples += got;
        if (std::string reason = writer.writeAll(run); !reason.empty() || got == 0)
            return reason;
    }
}

// Where a thread cannot start (a limit of memory or of threads met): which, and why.
std::string threadsFailure(const char* which, const std::system_error& error)
{
    return std::string("Can't start the ") + which + ": " + error.code().message() + ".";
}

// The queue's samples in segments to several encoders at once, their frames written in order
// as they are joined; the rest is for `segmented.finish()`. Empty, or why not.
std::string encodeSegmented(SampleQueue& queue, SegmentedEncoder& segmented, int channels,
                            int chunk, std::int64_t& samples)
{
    SampleBuffer buffer(channels, chunk);
    for (int got; (got = queue.pop(buffer.bytes.data(), chunk)) > 0;) {
        samples += got;
        try {
            if (std::string reason = segmented.add(buffer.floats.data(), got); !reason.empty())
                return reason;
        } catch (const std::system_error& error) {
            // The encoders' threads start with the first segment.
            return threadsFailure("encoding threads", error);
        }
    }
    return {};
}

// About how many MP3 frames the audio makes, by what the file says of its length; 0 when it
// says nothing worth believing. Only the segments' length depends on it.
std::int64_t expectedFrames(const AudioInput& input, int rate, int frameSize)
{
    const AVStream& stream = *input.format->streams[input.stream];
    double seconds = 0;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
        seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    else if (input.format->duration != AV_NOPTS_VALUE && input.format->duration > 0)
        seconds = static_cast<double>(input.format->duration) / AV_TIME_BASE;
    if (!(seconds > 0 && seconds < 1e7))
        return 0;
    return static_cast<std::int64_t>(seconds * rate / frameSize);
}

// Decodes on a thread of its own and encodes here, or on `encoders` threads at once, with
// progress lines. Empty when every sample is encoded and written; else why not.
std::string encodeAll(AudioInput& input, Mp3Output& output, ProgressReport& progress, int encoders,
                      std::int64_t& samples)
{
    const int rate = output.settings.rate;
    const AVChannelLayout& layout = output.settings.layout;
    const int frameSize = output.encoder->frame_size;
    // About two seconds in flight: enough to keep both threads busy, little memory. The
    // samples leave it a second's worth of whole frames at a time: one wake-up a second, not
    // one a frame.
    SampleQueue queue(EncoderFormat, layout.nb_channels, 2 * rate);
    const int chunk = std::max(1, rate / frameSize) * frameSize;
    AudioSource source(*input.format, input.stream, *input.decoder, layout, rate, queue,
                       input.name);
    FrameWriter writer(output, progress, samples);
    std::optional<SegmentedEncoder> segmented;
    if (encoders > 1) {
        segmented.emplace(
            output.settings, frameSize, encoders,
            [&writer](AVPacket& frame) { return writer.write(frame); },
            SegmentedEncoder::DefaultLayout, expectedFrames(input, rate, frameSize));
        // Before the decoding thread allocates beside it.
        if (std::string reason = segmented->start(); !reason.empty())
            return reason;
    }
    std::optional<DecodingThread> decodingThread;
    try {
        decodingThread.emplace(queue, source);
    } catch (const std::system_error& error) {
        return threadsFailure("decoding thread", error);
    }
    DecodingThread& decoding = *decodingThread;

    const std::string reason =
        segmented ? encodeSegmented(queue, *segmented, layout.nb_channels, chunk, samples)
                  : encodeInOne(queue, output, writer, chunk, samples);
    if (!reason.empty())
        queue.cancel();
    decoding.join();
    if (!source.failure().empty())
        return source.failure();
    if (!reason.empty())
        return reason;
    if (source.decodedFrames() == 0)
        return "No audio could be decoded from '" + input.name + "'.";
    if (samples == 0)
        return "No audio samples in '" + input.name + "'.";
    if (!segmented)
        return {};
    std::string finished;
    try {
        finished = segmented->finish();
    } catch (const std::system_error& error) {
        // A run of one segment starts its encoders' threads only now.
        return threadsFailure("encoding threads", error);
    }
    reportLine(segmented->joinSummary());
    return finished;
}

// Writes the Info header and closes the file whole. Empty when done.
std::string finish(Mp3Output& output, ProgressReport& progress, std::int64_t samples)
{
    int error = av_write_trailer(output.context.get());
    if (error >= 0)
        error = output.file.error();
    if (error < 0)
        return output.writeFailure(error);
    if (!progress.update(avio_tell(output.context->pb), samples, output.settings.rate, true))
        return progressLostReason(errno);
    if ((error = output.file.finish()) < 0)
        return output.writeFailure(error);
    output.context->pb = nullptr;
    return {};
}

// The most bytes the MP3 can take: the audio's length, as the input says it or as long as its
// size would last at 4 kbit/s (what lasts longer: a length the input understates may not cut
// the run short), at the run's bit rate with each frame's padding, the headers and the tags,
// and a margin.
std::uint64_t largestOutput(const AudioInput& input, const InputFile& file, long bitRate)
{
    constexpr double LowestInputRate = 4000;
    double seconds = 0;
    if (input.format->duration != AV_NOPTS_VALUE && input.format->duration > 0)
        seconds = static_cast<double>(input.format->duration) / AV_TIME_BASE;
    const std::int64_t size = sizeOfOpenFile(file.fd());
    seconds = std::max(seconds,
                       static_cast<double>(std::max<std::int64_t>(size, 0)) * 8 / LowestInputRate);
    std::uint64_t tags = 0;
    for (const AVDictionaryEntry* entry = nullptr;
         (entry = av_dict_get(input.format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX));)
        tags += std::strlen(entry->key) + std::strlen(entry->value) + 16;
    constexpr double Margin = 1.25;
    constexpr std::uint64_t Headers = 1 << 20;
    const double audio = seconds * static_cast<double>(bitRate) / 8 * Margin;
    return static_cast<std::uint64_t>(std::min(audio, 9e18)) + 2 * tags + Headers;
}

} // namespace

int encodersFor(const ConverterOptions& options)
{
    if (options.threads > 0)
        return options.threads;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&cores), 1, MaxThreads);
}

std::string refusedOutput(const ConverterOptions& options)
{
    const std::string& path = *options.output;
    if (access(path.c_str(), F_OK) != 0)
        return {};
    if (!options.overwrite)
        return "The output '" + echoed(path) + "' exists already; -y overwrites it.";
    if (sameFileIdentity(path, options.input))
        return "The output '" + echoed(path) + "' is the input.";
    return {};
}

int transcode(const ConverterOptions& options, InputFile& file,
              const RegionalSeparators& separators, OutputClaim* claim, const std::string& refused,
              int encoders, const std::function<bool(std::uint64_t)>& limitOutput)
{
    AudioInput input;
    if (const std::string reason = openInputAndDecoder(file, input); !reason.empty())
        return fail(reason);
    if (refused.empty() && !limitOutput(largestOutput(input, file, options.bitRate)))
        return fail("Can't confine the converter: no limit on the output's size.");
    // Every failure from here on removes what the run wrote, as the output goes.
    Mp3Output output;
    if (const std::string reason = openEncoderAndOutput(options, input, output, claim, refused);
        !reason.empty())
        return fail(reason);
    ProgressReport progress(separators);
    std::int64_t samples = 0;
    if (const std::string reason = encodeAll(input, output, progress, encoders, samples);
        !reason.empty())
        return fail(reason);
    if (const std::string reason = finish(output, progress, samples); !reason.empty())
        return fail(reason);
    return 0;
}
