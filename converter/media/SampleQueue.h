#pragma once

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// Samples handed from the decoding thread to the encoding thread; bounded, so that memory
// stays flat however long the input is. Chunks of any size pass it: a chunk larger than the
// free room goes in piece by piece, and a request larger than the whole queue is served with
// what the queue can hold, so neither side can end up waiting for the other.
class SampleQueue
{
public:
    SampleQueue(AVSampleFormat format, int channels, int capacity);
    ~SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // Waits for room as often as it needs; false once the consumer has given up.
    bool push(const std::uint8_t* const* data, int samples);
    // Waits until `samples` (at most the capacity) are there or no more will come; gives the
    // number read, 0 at the end.
    int pop(std::uint8_t* const* data, int samples);
    void finish();
    void cancel();

private:
    std::mutex mutex_;
    // Each side is woken only while it waits, and only once the other side has made half the
    // queue (or all it asked for) ready: a wake-up per frame costs two system calls a frame.
    std::condition_variable roomAvailable_;
    std::condition_variable samplesAvailable_;
    bool producerWaiting_ = false;
    int consumerWants_ = 0; // while the consumer waits, the samples it waits for
    AVAudioFifo* fifo_;
    const int planes_;
    const int bytesPerPlaneSample_;
    const int capacity_;
    std::vector<void*> piece_;
    bool finished_ = false;
    bool cancelled_ = false;
};
