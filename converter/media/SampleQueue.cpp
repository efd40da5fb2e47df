/*
 * Hands audio samples from a producing thread to a consuming thread through an AVAudioFifo guarded
 * by one mutex. push and pop wait on separate condition variables and wake each other only under
 * the header's hysteresis; finish lets pop drain what is left, while cancel releases both sides at
 * once.
 */
#include "converter/media/SampleQueue.h"

#include <algorithm>
#include <new>

// A capacity below 1 becomes 1, so every wait has an amount to reach; an interleaved format keeps
// one plane whose sample spans all channels, 8 bytes for stereo float.
SampleQueue::SampleQueue(AVSampleFormat format, int channels, int capacity)
    : fifo_(av_audio_fifo_alloc(format, channels, std::max(capacity, 1))),
      planes_(av_sample_fmt_is_planar(format) ? channels : 1),
      bytesPerPlaneSample_(av_get_bytes_per_sample(format) *
                           (av_sample_fmt_is_planar(format) ? 1 : channels)),
      capacity_(std::max(capacity, 1)), piece_(static_cast<std::size_t>(planes_))
{
    if (!fifo_)
        throw std::bad_alloc();
}

SampleQueue::~SampleQueue()
{
    av_audio_fifo_free(fifo_);
}

bool SampleQueue::push(const std::uint8_t* const* data, int samples)
{
    std::unique_lock lock(mutex_);
    for (int done = 0; done < samples;) {
        // A full queue takes more only after draining to half: with capacity 4096 the producer
        // sleeps until at most 2048 remain, then writes up to 2048.
        if (av_audio_fifo_size(fifo_) >= capacity_) {
            while (!cancelled_ && av_audio_fifo_size(fifo_) > capacity_ / 2) {
                producerWaiting_ = true;
                roomAvailable_.wait(lock);
                producerWaiting_ = false;
            }
        }
        if (cancelled_)
            return false;
        // Never more than the free room, so the FIFO is never asked to grow past its capacity.
        const int piece = std::min(samples - done, capacity_ - av_audio_fifo_size(fifo_));
        const std::size_t offset = static_cast<std::size_t>(done) * bytesPerPlaneSample_;
        // The FIFO only reads the planes; its C interface lacks the const.
        for (int plane = 0; plane < planes_; ++plane)
            piece_[static_cast<std::size_t>(plane)] =
                const_cast<std::uint8_t*>(data[plane]) + offset;
        if (av_audio_fifo_write(fifo_, piece_.data(), piece) < piece)
            return false;
        done += piece;
        if (consumerWants_ > 0 && av_audio_fifo_size(fifo_) >= consumerWants_)
            samplesAvailable_.notify_one();
    }
    return true;
}

int SampleQueue::pop(std::uint8_t* const* data, int samples)
{
    // A request above the capacity could never be met, since push stops there, so it is cut to the
    // capacity.
    const int wanted = std::min(samples, capacity_);
    std::unique_lock lock(mutex_);
    while (!(cancelled_ || finished_ || av_audio_fifo_size(fifo_) >= wanted)) {
        consumerWants_ = wanted;
        samplesAvailable_.wait(lock);
        consumerWants_ = 0;
    }
    // After cancel nothing is read even if samples remain; after finish the read takes what is
    // left, possibly fewer than wanted, and 0 once empty.
    if (cancelled_)
        return 0;
    const int got = av_audio_fifo_read(
        fifo_, reinterpret_cast<void**>(const_cast<std::uint8_t**>(data)), wanted);
    if (producerWaiting_ && av_audio_fifo_size(fifo_) <= capacity_ / 2)
        roomAvailable_.notify_one();
    return got < 0 ? 0 : got;
}

void SampleQueue::finish()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    samplesAvailable_.notify_all();
}

void SampleQueue::cancel()
{
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    samplesAvailable_.notify_all();
    roomAvailable_.notify_all();
}
