#pragma once

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Planar samples handed from the decoding thread to the encoding thread; bounded, so that
// memory stays flat however long the input is.
class SampleQueue
{
public:
    SampleQueue(AVSampleFormat format, int channels, int capacity);
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Waits for room; false once the consumer has given up.
    bool push(const std::uint8_t* const* data, int samples);
    // Waits until `samples` are there or no more will come; gives the number read, 0 at the end.
    int pop(std::uint8_t* const* data, int samples);
    void finish();
    void cancel();

private:
    std::mutex mutex_;
    // Each side is woken only while it waits: a wake-up per frame would cost a system call.
    std::condition_variable roomAvailable_;
    std::condition_variable samplesAvailable_;
    bool producerWaiting_ = false;
    bool consumerWaiting_ = false;
    AVAudioFifo* fifo_;
    int capacity_;
    bool finished_ = false;
    bool cancelled_ = false;
};
