#include "converter/media/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>

namespace {

// The most samples handed to the resampler at once: one call with millions of them (a single
// FLV tag can hold 16 MiB of 8-bit PCM) fails inside libswresample.
constexpr int ResampleSlice = 65536;

AVChannelLayout layoutOf(const AVFrame& frame)
{
    AVChannelLayout layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
    else
        av_channel_layout_copy(&layout, &frame.ch_layout);
    return layout;
}

// Damaged packets can decode to NaN, infinities or far beyond full scale; LAME's own
// checks abort the process on such samples, so none may reach it.
float inFullScale(float value)
{
    // False for NaN and both infinities.
    const bool finite = std::fabs(value) <= std::numeric_limits<float>::max();
    const float inRange = value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
    return finite ? inRange : 0.0f;
}
// Eight at a time without branches, so that the compiler can use vector instructions.
void keepInFullScale(float* samples, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        for (int j = 0; j < 8; ++j)
            samples[i + j] = inFullScale(samples[i + j]);
    }
    for (; i < count; ++i)
        samples[i] = inFullScale(samples[i]);
}

} // namespace

AudioSource::AudioSource(AVFormatContext& input, int streamIndex, AVCodecContext& decoder,
                         const AVChannelLayout& outLayout, int outRate, SampleQueue& queue,
                         std::string inName)
    : input_(input), streamIndex_(streamIndex), decoder_(decoder), outLayout_(outLayout),
      outRate_(outRate), queue_(queue), inName_(std::move(inName))
{
}

void AudioSource::run() noexcept
{
    // Nothing may escape the thread: an exception there would end the process without
    // its reason and with the output left behind.
    try {
        decodeAll();
    } catch (const std::bad_alloc&) {
        failure_ = "Out of memory.";
    } catch (const std::exception& error) {
        failure_ = std::string("Decoding failed: ") + error.what() + ".";
    }
    av_channel_layout_uninit(&inLayout_);
    queue_.finish();
}

void AudioSource::decodeAll()
{
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame)
        throw std::bad_alloc();
    bool going = true;
    int read = 0;
    while (going && (read = av_read_frame(&input_, packet.get())) >= 0) {
        if (packet->stream_index == streamIndex_)
            going = decode(packet.get(), frame.get());
        av_packet_unref(packet.get());
    }
    // Only the end of the input ends it: a failing disk or a pulled stick must not pass
    // for a shorter video.
    if (going && read != AVERROR_EOF) {
        failure_ = "Can't read '" + inName_ + "': " + errorText(read) + ".";
        going = false;
    }
    if (going)
        going = decode(nullptr, frame.get());
    if (going)
        going = flushResampler();
    // A few samples are still audio: a resampler gives none for so few, so their length
    // goes to the encoder as silence, which it pads to one frame.
    if (going && outSamples_ == 0 && inSamples_ > 0)
        pushSilence(static_cast<int>(
            std::clamp<std::int64_t>(inSamples_ * outRate_ / inRate_, 1, outRate_)));
}

bool AudioSource::decode(const AVPacket* packet, AVFrame* frame)
{
    // Damaged packets are skipped; the frames around them still convert.
    if (avcodec_send_packet(&decoder_, packet) < 0 && packet)
        return true;
    while (avcodec_receive_frame(&decoder_, frame) >= 0) {
        const bool pushed = frame->nb_samples <= 0 || resample(*frame);
        av_frame_unref(frame);
        if (!pushed)
            return false;
    }
    return true;
}

bool AudioSource::configureFor(const AVFrame& frame)
{
    AVChannelLayout layout = layoutOf(frame);
    const bool same = resampler_ && frame.format == inFormat_ && frame.sample_rate == inRate_ &&
                      av_channel_layout_compare(&layout, &inLayout_) == 0;
    if (same) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    // The input changed its format midway (FLV allows it): finish the old stretch first.
    if (resampler_ && !flushResampler()) {
        av_channel_layout_uninit(&layout);
        return false;
    }
    av_channel_layout_uninit(&inLayout_);
    inLayout_ = layout;
    inFormat_ = frame.format;
    inRate_ = frame.sample_rate;
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, const_cast<AVChannelLayout*>(&outLayout_), EncoderFormat,
                            outRate_, &inLayout_, static_cast<AVSampleFormat>(inFormat_), inRate_,
                            0, nullptr) < 0 ||
        swr_init(context) < 0) {
        swr_free(&context);
        resampler_.reset();
        return false;
    }
    resampler_.reset(context);
    return true;
}

bool AudioSource::resample(const AVFrame& frame)
{
    if (!configureFor(frame))
        return true; // an unusable stretch is skipped like a damaged packet
    ++decodedFrames_;
    inSamples_ += frame.nb_samples;
    const auto format = static_cast<AVSampleFormat>(inFormat_);
    const bool planar = av_sample_fmt_is_planar(format);
    const std::size_t sampleBytes = static_cast<std::size_t>(av_get_bytes_per_sample(format)) *
                                    (planar ? 1 : inLayout_.nb_channels);
    std::vector<const std::uint8_t*> slice(planar ? inLayout_.nb_channels : 1);
    for (int done = 0; done < frame.nb_samples; done += ResampleSlice) {
        for (std::size_t plane = 0; plane < slice.size(); ++plane)
            slice[plane] =
                frame.extended_data[plane] + static_cast<std::size_t>(done) * sampleBytes;
        if (!convert(slice.data(), std::min(ResampleSlice, frame.nb_samples - done)))
            return false;
    }
    return true;
}

bool AudioSource::flushResampler()
{
    return !resampler_ || convert(nullptr, 0);
}

void AudioSource::makeRoom(int samples)
{
    if (samples <= capacity_)
        return;
    planes_.assign(static_cast<std::size_t>(outLayout_.nb_channels),
                   std::vector<float>(static_cast<std::size_t>(samples)));
    pointers_.clear();
    for (auto& plane : planes_)
        pointers_.push_back(reinterpret_cast<std::uint8_t*>(plane.data()));
    capacity_ = samples;
}

bool AudioSource::convert(const std::uint8_t** in, int inSamples)
{
    const int room = swr_get_out_samples(resampler_.get(), inSamples);
    if (room < 0)
        return resamplingFailed(room);
    if (room == 0)
        return true;
    makeRoom(room);
    const int got = swr_convert(resampler_.get(), pointers_.data(), room, in, inSamples);
    if (got < 0)
        return resamplingFailed(got);
    if (got == 0)
        return true;
    for (auto& plane : planes_)
        keepInFullScale(plane.data(), got);
    outSamples_ += got;
    return queue_.push(pointers_.data(), got);
}

bool AudioSource::resamplingFailed(int error)
{
    failure_ = "Can't resample the audio of '" + inName_ + "': " + errorText(error) + ".";
    return false;
}

void AudioSource::pushSilence(int samples)
{
    makeRoom(samples);
    for (auto& plane : planes_)
        std::fill_n(plane.begin(), samples, 0.0f);
    outSamples_ += samples;
    queue_.push(pointers_.data(), samples);
}
