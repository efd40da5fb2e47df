/*
 * Hands planar samples from one thread to another through an av_audio_fifo guarded by one mutex.
 * push waits for room and pop waits for a full request. finish lets pop drain what is left, and
 * cancel wakes both sides so push gives false and pop gives 0. Each side notifies the other only
 * when it has flagged itself as waiting.
 */
#include "SampleQueue.h"

#include <new>

SampleQueue::SampleQueue(AVSampleFormat format, int channels, int capacity)
    : fifo_(av_audio_fifo_alloc(format, channels, capacity)), capacity_(capacity)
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
    // A chunk larger than the whole queue goes in once the queue is empty.
    const auto fits = [&] {
        const int size = av_audio_fifo_size(fifo_);
        // With a capacity of 96000 holding 90000, a push of 8000 waits, but a push of 200000 into
        // an empty queue goes straight in.
        return cancelled_ || size == 0 || size + samples <= capacity_;
    };
    while (!fits()) {
        producerWaiting_ = true;
        roomAvailable_.wait(lock);
        producerWaiting_ = false;
    }
    if (cancelled_)
        return false;
    // The FIFO only reads the planes; its C interface lacks the const.
    void** planes = reinterpret_cast<void**>(const_cast<std::uint8_t**>(data));
    // A short or negative count from the FIFO's write counts as a failed push.
    if (av_audio_fifo_write(fifo_, planes, samples) < samples)
        return false;
    if (consumerWaiting_)
        samplesAvailable_.notify_one();
    return true;
}

int SampleQueue::pop(std::uint8_t* const* data, int samples)
{
    std::unique_lock lock(mutex_);
    // After finish, the loop ends even when fewer than `samples` remain. For example, with 300
    // left, a request for 1152 reads 300 and the next pop reads 0.
    while (!(cancelled_ || finished_ || av_audio_fifo_size(fifo_) >= samples)) {
        consumerWaiting_ = true;
        samplesAvailable_.wait(lock);
        consumerWaiting_ = false;
    }
    if (cancelled_)
        return 0;
    const int got = av_audio_fifo_read(
        fifo_, reinterpret_cast<void**>(const_cast<std::uint8_t**>(data)), samples);
    if (producerWaiting_)
        roomAvailable_.notify_one();
    // A negative error from the read is returned as 0, the same as the end of the data.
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
