#pragma once

#include "converter/media/Media.h"
#include "converter/media/SampleQueue.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The sample format the source delivers and the encoder takes: planar float, full scale +-1.
inline constexpr AVSampleFormat EncoderFormat = AV_SAMPLE_FMT_FLTP;

// Demuxes, decodes and resamples the input's audio stream into the queue, on a thread of its
// own beside the encoder; every sample it hands on is finite and within full scale.
class AudioSource
{
public:
    AudioSource(AVFormatContext& input, int streamIndex, AVCodecContext& decoder,
                const AVChannelLayout& outLayout, int outRate, SampleQueue& queue,
                std::string inName);

    void run() noexcept;

    // Why the decoding side gave up, empty when it did not; read after the thread ended.
    const std::string& failure() const { return failure_; }
    long decodedFrames() const { return decodedFrames_.load(); }

private:
    void decodeAll();
    bool decode(const AVPacket* packet, AVFrame* frame);
    bool configureFor(const AVFrame& frame);
    bool resample(const AVFrame& frame);
    bool flushResampler();
    void makeRoom(int samples);
    bool convert(const std::uint8_t** in, int inSamples);
    bool resamplingFailed(int error);
    void pushSilence(int samples);

    AVFormatContext& input_;
    const int streamIndex_;
    AVCodecContext& decoder_;
    const AVChannelLayout& outLayout_;
    const int outRate_;
    SampleQueue& queue_;
    ResamplerPtr resampler_;
    AVChannelLayout inLayout_{};
    int inFormat_ = -1;
    int inRate_ = 0;
    std::vector<std::vector<float>> planes_;
    std::vector<std::uint8_t*> pointers_;
    int capacity_ = 0;
    std::atomic<long> decodedFrames_{0};
    std::int64_t inSamples_ = 0;  // decoded, in the input's rates
    std::int64_t outSamples_ = 0; // handed to the encoder
    const std::string inName_;
    std::string failure_;
};
