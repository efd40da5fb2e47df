#include "converter/Transcoder.h"

#include "converter/AudioSource.h"
#include "converter/Media.h"
#include "converter/OutputFile.h"
#include "converter/SampleQueue.h"
#include "shared/FileIdentity.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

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
        const auto now = std::chrono::steady_clock::now();
        if (!last && now < next_)
            return true;
        next_ = now + std::chrono::milliseconds(250);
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
        av_channel_layout_uninit(&layout);
    }

    CodecPtr encoder;
    AVChannelLayout layout{};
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
std::string openInputAndDecoder(const ConverterOptions& options, AudioInput& input)
{
    input.name = echoed(options.input);
    std::string reason;
    input.format = openInput(options.input, reason);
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
                                 Mp3Output& output)
{
    const std::string& path = *options.output;
    output.name = echoed(path);
    const AVCodecParameters& audio = *input.format->streams[input.stream]->codecpar;
    const int rate = options.sampleRate.value_or(supportedRate(audio.sample_rate));
    av_channel_layout_default(&output.layout,
                              options.channels.value_or(audio.ch_layout.nb_channels >= 2 ? 2 : 1));

    const AVCodec* codec = avcodec_find_encoder_by_name(options.audioCodec.c_str());
    if (!codec)
        return "The encoder " + options.audioCodec + " is missing.";
    output.encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* encoder = output.encoder.get();
    if (!encoder)
        throw std::bad_alloc();
    encoder->sample_fmt = EncoderFormat;
    encoder->sample_rate = rate;
    encoder->bit_rate = options.bitRate;
    encoder->time_base = {1, rate};
    if (av_channel_layout_copy(&encoder->ch_layout, &output.layout) < 0)
        throw std::bad_alloc();
    if (const int error = avcodec_open2(encoder, codec, nullptr); error < 0)
        return "Can't start the MP3 encoder: " + errorText(error) + ".";

    if (access(path.c_str(), F_OK) == 0) {
        if (!options.overwrite)
            return "The output '" + output.name + "' exists already; -y overwrites it.";
        if (sameFileIdentity(path, options.input))
            return "The output '" + output.name + "' is the input.";
    }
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
    if (!output.file.open(path, reason))
        return reason;
    context->pb = output.file.io();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The writer would otherwise flush its buffer, one system call, after every frame.
    context->flush_packets = 0;
    if (const int error = avformat_write_header(context, nullptr); error < 0)
        return output.writeFailure(error);
    return {};
}

// Moves the encoder's packets into the file; a negative error code when that failed.
int writePackets(Mp3Output& output, AVPacket& packet)
{
    AVCodecContext& encoder = *output.encoder;
    int status;
    while ((status = avcodec_receive_packet(&encoder, &packet)) >= 0) {
        av_packet_rescale_ts(&packet, encoder.time_base, output.stream->time_base);
        packet.stream_index = output.stream->index;
        if (const int written = av_write_frame(output.context.get(), &packet); written < 0)
            return written;
    }
    if (status != AVERROR(EAGAIN) && status != AVERROR_EOF)
        return status;
    // A full disk or a broken file ends the run at the first failed write.
    return output.file.error();
}

std::string progressLostReason(int error)
{
    return std::string("Can't write the progress: ") + std::strerror(error) + ".";
}

// Decodes on a thread of its own and encodes here, frame by frame, with progress lines. Empty
// when every sample has gone into the encoder; else why not.
std::string encodeAll(AudioInput& input, Mp3Output& output, ProgressReport& progress,
                      std::int64_t& samples)
{
    AVCodecContext& encoder = *output.encoder;
    const int rate = encoder.sample_rate;
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet)
        throw std::bad_alloc();
    const int frameSize = encoder.frame_size > 0 ? encoder.frame_size : 1152;
    frame->format = EncoderFormat;
    frame->nb_samples = frameSize;
    frame->sample_rate = rate;
    if (av_channel_layout_copy(&frame->ch_layout, &output.layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        throw std::bad_alloc();

    // About two seconds in flight: enough to keep both threads busy, little memory.
    SampleQueue queue(EncoderFormat, output.layout.nb_channels, 2 * rate);
    AudioSource source(*input.format, input.stream, *input.decoder, output.layout, rate, queue,
                       input.name);
    DecodingThread decoding(queue, source);

    int error = 0;
    bool progressLost = false;
    while (error >= 0 && !progressLost) {
        if ((error = av_frame_make_writable(frame.get())) < 0)
            break;
        const int got = queue.pop(frame->data, frameSize);
        if (got <= 0)
            break;
        frame->nb_samples = got;
        frame->pts = samples;
        samples += got;
        if ((error = avcodec_send_frame(&encoder, frame.get())) >= 0)
            error = writePackets(output, *packet);
        progressLost = !progress.update(avio_tell(output.context->pb), samples, rate, false);
    }
    const int progressError = errno;
    if (error < 0 || progressLost)
        queue.cancel();
    decoding.join();
    if (!source.failure().empty())
        return source.failure();
    if (error < 0)
        return output.writeFailure(error);
    if (progressLost)
        return progressLostReason(progressError);
    if (source.decodedFrames() == 0)
        return "No audio could be decoded from '" + input.name + "'.";
    if (samples == 0)
        return "No audio samples in '" + input.name + "'.";
    return {};
}

// Flushes the encoder, writes the Info header and closes the file whole. Empty when done.
std::string finish(Mp3Output& output, ProgressReport& progress, std::int64_t samples)
{
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw std::bad_alloc();
    int error = avcodec_send_frame(output.encoder.get(), nullptr);
    if (error >= 0)
        error = writePackets(output, *packet);
    if (error >= 0)
        error = av_write_trailer(output.context.get());
    if (error >= 0)
        error = output.file.error();
    if (error < 0)
        return output.writeFailure(error);
    if (!progress.update(avio_tell(output.context->pb), samples, output.encoder->sample_rate, true))
        return progressLostReason(errno);
    if ((error = output.file.finish()) < 0)
        return output.writeFailure(error);
    output.context->pb = nullptr;
    return {};
}

} // namespace

int transcode(const ConverterOptions& options, const RegionalSeparators& separators)
{
    AudioInput input;
    if (const std::string reason = openInputAndDecoder(options, input); !reason.empty())
        return fail(reason);
    // Every failure from here on removes what the run wrote, as the output goes.
    Mp3Output output;
    if (const std::string reason = openEncoderAndOutput(options, input, output); !reason.empty())
        return fail(reason);
    ProgressReport progress(separators);
    std::int64_t samples = 0;
    if (const std::string reason = encodeAll(input, output, progress, samples); !reason.empty())
        return fail(reason);
    if (const std::string reason = finish(output, progress, samples); !reason.empty())
        return fail(reason);
    return 0;
}
