#include "converter/mp3/Mp3Encoder.h"

#include "converter/media/AudioSource.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {

// About ten times the address space that opening one encoder takes (some 420 KiB).
constexpr std::size_t EncoderRoom = 4 << 20;

// LAME does not check every allocation of its setup: one that fails there crashes it at its
// first frame instead of failing. So an encoder is opened only where there is room for it now
// (under a limit of address space, say), and the caller makes sure that no other thread takes
// that room meanwhile.
bool roomForAnEncoder()
{
    void* room = ::mmap(nullptr, EncoderRoom, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    ::munmap(room, EncoderRoom);
    return true;
}

} // namespace

CodecPtr openMp3Encoder(const EncoderSettings& settings, int& error)
{
    if (!roomForAnEncoder()) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    CodecPtr encoder(avcodec_alloc_context3(settings.codec));
    if (!encoder)
        throw std::bad_alloc();
    encoder->sample_fmt = EncoderFormat;
    encoder->sample_rate = settings.rate;
    encoder->bit_rate = settings.bitRate;
    encoder->time_base = {1, settings.rate};
    if (av_channel_layout_copy(&encoder->ch_layout, &settings.layout) < 0)
        throw std::bad_alloc();
    error = avcodec_open2(encoder.get(), settings.codec, nullptr);
    if (error < 0)
        encoder.reset();
    return encoder;
}

namespace {

// Moves the frames the encoder has ready into the run; `spare` is the packet the next one
// goes into, so that a call that finds none allocates nothing.
int receiveInto(AVCodecContext& encoder, FrameRun& run, PacketPtr& spare)
{
    for (;;) {
        if (!spare && !(spare = PacketPtr(av_packet_alloc())))
            throw std::bad_alloc();
        const int status = avcodec_receive_packet(&encoder, spare.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
            return 0;
        if (status < 0)
            return status;
        run.frames.push_back(std::move(spare));
    }
}

} // namespace

int encodeInto(AVCodecContext& encoder, const float* const* planes, std::int64_t at,
               std::int64_t count, bool last, FrameRun& run)
{
    const int frameSize = encoder.frame_size;
    FramePtr frame(av_frame_alloc());
    PacketPtr spare;
    if (!frame)
        throw std::bad_alloc();
    frame->format = EncoderFormat;
    frame->nb_samples = frameSize;
    frame->sample_rate = encoder.sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &encoder.ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
        throw std::bad_alloc();
    for (std::int64_t done = 0; done < count; done += frameSize) {
        if (const int error = av_frame_make_writable(frame.get()); error < 0)
            return error;
        const int samples = static_cast<int>(std::min<std::int64_t>(frameSize, count - done));
        for (int channel = 0; channel < encoder.ch_layout.nb_channels; ++channel)
            std::memcpy(frame->data[channel], planes[channel] + done,
                        static_cast<std::size_t>(samples) * sizeof(float));
        frame->nb_samples = samples;
        frame->pts = at + done;
        if (const int error = avcodec_send_frame(&encoder, frame.get()); error < 0)
            return error;
        if (const int error = receiveInto(encoder, run, spare); error < 0)
            return error;
    }
    if (!last)
        return 0;
    if (const int error = avcodec_send_frame(&encoder, nullptr); error < 0)
        return error;
    return receiveInto(encoder, run, spare);
}
