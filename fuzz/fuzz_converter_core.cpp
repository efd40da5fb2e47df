// The converter's core on raw bytes: demuxing, decoding and resampling an input read from
// memory, as for a file. Every sample it hands the encoder must be finite and within full
// scale, which LAME requires (it aborts the process otherwise).

#include "converter/media/AudioSource.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// A read cursor over the fuzz input; readMemory and seekMemory keep at within 0 to size.
struct Memory
{
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
};

int readMemory(void* opaque, std::uint8_t* buffer, int size)
{
    auto& memory = *static_cast<Memory*>(opaque);
    const std::size_t left = memory.size - memory.at;
    // End of data is reported as AVERROR_EOF rather than 0.
    if (left == 0)
        return AVERROR_EOF;
    // With size 10000, at 8192 and a 4096-byte buffer, 1808 bytes are copied and at reaches 10000.
    const std::size_t count = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buffer, memory.data + memory.at, count);
    memory.at += count;
    return static_cast<int>(count);
}

std::int64_t seekMemory(void* opaque, std::int64_t offset, int whence)
{
    auto& memory = *static_cast<Memory*>(opaque);
    // AVSEEK_SIZE only asks for the total size and leaves the position unchanged.
    if (whence & AVSEEK_SIZE)
        return static_cast<std::int64_t>(memory.size);
    // AVSEEK_FORCE is masked off before whence is compared. SEEK_SET, and any other value, counts
    // from 0.
    const std::int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR   ? memory.at
                              : (whence & ~AVSEEK_FORCE) == SEEK_END ? memory.size
                                                                     : 0;
    const std::int64_t target = base + offset;
    // Seeking exactly to the end is allowed, and the next read then gives EOF. A target outside
    // the data fails and leaves the position as it was.
    if (target < 0 || target > static_cast<std::int64_t>(memory.size))
        return AVERROR(EINVAL);
    memory.at = static_cast<std::size_t>(target);
    return target;
}

struct IoFreer
{
    void operator()(AVIOContext* io) const
    {
        // The context's current buffer is freed before the context itself.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    Memory memory{data, size};
    constexpr int BufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    std::unique_ptr<AVIOContext, IoFreer> io(
        avio_alloc_context(buffer, BufferSize, 0, &memory, readMemory, nullptr, seekMemory));
    if (!io)
        return 0;
    std::string reason;
    InputPtr input = openInputFrom(*io, reason);
    if (!input)
        return 0;
    const AVCodec* codec = nullptr;
    // An input with no audio stream, or none with a decoder, is not an error and just ends this
    // input.
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        return 0;
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder ||
        avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return 0;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, 2);
    SampleQueue queue(EncoderFormat, 2, 4096);
    AudioSource source(*input, stream, *decoder, layout, 48000, queue, "the input");
    // Decoding runs on its own thread while this thread drains the queue. The loop ends when pop
    // hands back no samples.
    std::thread decoding([&source] { source.run(); });
    std::vector<float> left(1152);
    std::vector<float> right(1152);
    std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(left.data()),
                              reinterpret_cast<std::uint8_t*>(right.data())};
    // Each pop fills up to 1152 samples per channel plane, the number of samples in an MPEG-1
    // Layer III frame.
    for (int got; (got = queue.pop(planes, 1152)) > 0;) {
        for (int i = 0; i < got; ++i) {
            // A NaN, an infinity or a magnitude above full scale aborts, which the fuzzer records
            // as a crash.
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]) || std::abs(left[i]) > 1 ||
                std::abs(right[i]) > 1)
                std::abort();
        }
    }
    // The thread is joined only after the queue has run dry, so source outlives its use on that
    // thread.
    decoding.join();
    return 0;
}
