#pragma once

#include <algorithm>
#include <cstdint>

// How a segmented run cuts its stream: each segment's length, how many segments are held at
// once (filling, waiting for a thread, encoding, waiting for their join) and how many threads
// encode them. Whichever thread is free takes the oldest segment waiting; which encoder a
// segment gets is the segmented encoder's, by the segment's number.
struct SegmentLayout
{
    std::int64_t segmentFrames; // frames of each segment, the last ones aside
    std::int64_t leadInFrames;  // encoded before a segment and dropped
    std::int64_t tailFrames;    // encoded after a segment for the join
    // How far past a segment's start the earlier encoder goes on to find the two alike
    // before a join by the reservoir is taken.
    std::int64_t identityReach = 0;
    // Where the stream's length is known, the segments towards its end shrink to what is left
    // shared among the threads, never under this (nor over segmentFrames).
    std::int64_t shortestFrames = 512;
};

class SegmentPlan
{
public:
    static constexpr std::int64_t MiB = std::int64_t(1) << 20;
    // The run's memory: a fixed part for the program, its decoding and its buffers, and so
    // much for every thread asked for; never more than the cap, however many.
    static constexpr std::int64_t FixedMemory = 40 * MiB;
    static constexpr std::int64_t MemoryPerThread = 24 * MiB;
    static constexpr std::int64_t MemoryCap = 512 * MiB;
    // Segments held: one for each thread, and as many waiting, less one, so that a thread
    // done early finds the next one there. (Two waiting at two threads would leave the
    // segments so short that their boundaries cost more than the wait they save.)
    static constexpr std::int64_t heldFor(int threads) { return std::max(2, 2 * threads - 1); }
    // Memory shortens the segments down to this, and past it holds fewer.
    static constexpr std::int64_t ShortestForMemory = 1024;
    // Besides a segment's samples and frames: its encoder, with LAME's tables and buffers.
    static constexpr std::int64_t EncoderBytes = 2 * MiB;

    static constexpr std::int64_t memoryFor(int threads)
    {
        return std::min(FixedMemory + MemoryPerThread * std::max(threads, 1), MemoryCap);
    }

    // What one frame of a segment takes: its samples as floats, and its encoded bytes with
    // their packet.
    static constexpr std::int64_t frameBytes(int channels, int frameSize, long bitRate, int rate)
    {
        const std::int64_t samples = std::int64_t(frameSize) * channels;
        const std::int64_t encoded = bitRate / 8 * frameSize / std::max(rate, 1);
        return samples * std::int64_t(sizeof(float)) + encoded + 256;
    }

    // `frameBytes`: what one frame of a segment takes; `expectedFrames`: about how long the
    // stream is, 0 when not known.
    constexpr SegmentPlan(const SegmentLayout& layout, int threads, std::int64_t frameBytes,
                          std::int64_t expectedFrames)
        : layout_(layout), threads_(std::max(threads, 1)),
          frameBytes_(std::max<std::int64_t>(frameBytes, 1)),
          expectedFrames_(std::max<std::int64_t>(expectedFrames, 0))
    {
        // A segment holds at least the next one's lead-in.
        layout_.shortestFrames =
            std::clamp(layout_.shortestFrames, layout_.leadInFrames + layout_.tailFrames,
                       std::max(layout_.segmentFrames, layout_.leadInFrames + layout_.tailFrames));
        // What the threads may hold beside the fixed part and the stream's own encoder: as many
        // segments as wanted, shorter ones where the longest do not fit, and fewer where not
        // even those do.
        const std::int64_t room = memoryFor(threads_) - FixedMemory - EncoderBytes;
        const std::int64_t wanted = heldFor(threads_);
        const std::int64_t floor = std::min(layout_.segmentFrames, ShortestForMemory);
        const std::int64_t perSegment = room / wanted - EncoderBytes;
        const std::int64_t fitting =
            perSegment / frameBytes_ - layout_.leadInFrames - layout_.tailFrames;
        if (fitting < layout_.segmentFrames)
            layout_.segmentFrames = std::max(fitting, floor);
        layout_.shortestFrames = std::min(layout_.shortestFrames, layout_.segmentFrames);
        held_ = static_cast<int>(
            std::clamp<std::int64_t>(room / segmentBytes(layout_.segmentFrames), 1, wanted));
    }

    constexpr const SegmentLayout& layout() const { return layout_; }
    constexpr int held() const { return held_; }
    // Threads that encode: as asked, but never more than there are segments held.
    constexpr int threads() const { return std::min(threads_, held_); }
    // One for each segment held, and one for the stream's segment until its join.
    constexpr int encoders() const { return held_ + 1; }
    // The length of the segment whose own frames start at `first`.
    constexpr std::int64_t framesFrom(std::int64_t first) const
    {
        const std::int64_t longest = layout_.segmentFrames;
        const std::int64_t left = expectedFrames_ - first;
        // With no end known, or past it, the longest.
        if (expectedFrames_ == 0 || left < layout_.shortestFrames)
            return longest;
        // Guided: each thread's share of what is left, so that the threads end together. Where
        // the shares would be under the shortest, what is left goes in as many equal pieces as
        // the shortest allows: the last ones are then never longer than those before them, so
        // that no thread takes a long one while the others run out of work.
        const std::int64_t pieces =
            std::clamp<std::int64_t>(left / layout_.shortestFrames, 1, threads());
        std::int64_t frames =
            std::clamp<std::int64_t>((left + pieces - 1) / pieces, layout_.shortestFrames, longest);
        // No shorter end after it: what would be left goes with this one, or where it cannot,
        // the shortest is left for the next.
        if (left - frames < layout_.shortestFrames)
            frames = left <= longest
                         ? left
                         : std::max(left - layout_.shortestFrames, layout_.shortestFrames);
        return frames;
    }
    // What the segments held and the run's encoders take at most.
    constexpr std::int64_t heldBytes() const
    {
        return held_ * segmentBytes(layout_.segmentFrames) + EncoderBytes;
    }

private:
    constexpr std::int64_t segmentBytes(std::int64_t frames) const
    {
        return (frames + layout_.leadInFrames + layout_.tailFrames) * frameBytes_ + EncoderBytes;
    }

    SegmentLayout layout_;
    int threads_;
    std::int64_t frameBytes_;
    std::int64_t expectedFrames_;
    int held_ = 1;
};
