#pragma once

#include "converter/mp3/FrameJoin.h"
#include "converter/mp3/HugePages.h"
#include "converter/mp3/Mp3Encoder.h"
#include "converter/mp3/SegmentPlan.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Encodes one stream on several cores: the samples are cut into segments of whole frames as
// the plan says, each segment goes to an encoder of its own, whichever thread is free encodes
// the oldest segment waiting, and their frames are joined into one stream, in order. Each encoder
// starts a lead-in before its segment and runs a little past the segment's end. An encoder started
// early enough comes to write the very bytes of the encoder before it, and the stream goes over to
// the later one there: the joined stream is then the one a single encoder writes. Where the two
// have not come together within the overlap, the earlier encoder goes on a little (the identity
// reach) to find them alike; then the later one takes over where the bit reservoir lets them join;
// where neither turns up, the earlier encoder goes on into the next segment until one does, and at
// worst to that segment's end. The frames reach `write` in the stream's order, from the caller's
// thread only. The run's encoders are all opened by `start()` and go from segment to segment: none
// is opened midway, where a limit of memory met inside LAME's setup would crash it.
class SegmentedEncoder
{
public:
    // Writes one frame of the joined stream; empty, or why writing failed.
    using Writer = std::function<std::string(AVPacket& frame)>;

    using Layout = SegmentLayout;
    static constexpr Layout DefaultLayout{2048, 64, 8, 160, 512};

    enum class JoinKind { Identity, Reservoir };
    struct Join
    {
        std::int64_t frame; // the later encoder's first frame in the stream
        JoinKind kind;
        bool flipped = false;      // identical once the later one's stuffing bit is flipped
        std::int64_t boundary = 0; // the later segment's own first frame
    };

    // `threads` encode at once; `expectedFrames` is about how long the stream is, 0 when not
    // known: the plan of segments follows from them, the layout and the memory they allow.
    SegmentedEncoder(const EncoderSettings& settings, int frameSize, int threads, Writer write,
                     const Layout& layout = DefaultLayout, std::int64_t expectedFrames = 0);
    ~SegmentedEncoder();
    SegmentedEncoder(const SegmentedEncoder&) = delete;
    SegmentedEncoder& operator=(const SegmentedEncoder&) = delete;

    // Opens every encoder the run will use; empty, or why not. Called once, before any other
    // thread of the run allocates memory, so that the room checked for each is still there.
    std::string start();
    // Takes the stream's next samples; empty, or why the run cannot go on.
    std::string add(const float* const* planes, int count);
    // Encodes and writes the rest, the end of the stream; empty, or why not.
    std::string finish();
    const SegmentPlan& plan() const { return plan_; }
    // The joins, in the stream's order; for the tests, which listen around them.
    const std::vector<Join>& joins() const { return joins_; }
    // Boundaries where the earlier encoder went through the later segment.
    int unjoined() const { return unjoined_; }
    // "joins: 12 by identity (5 with the stuffing flipped), 1 by the reservoir, 0 none;
    // segments of 2048 frames, the last down to 700", for the run's report.
    std::string joinSummary() const;
    // Called on a worker's thread before and after it encodes a segment, with the segment's
    // number; for the tests, which hold chosen encoders back so that others finish first.
    using Hook = std::function<void(std::int64_t segment, bool encoded)>;
    void aroundEncoding(Hook hook) { aroundEncoding_ = std::move(hook); }

private:
    struct Encoder;
    struct Segment;
    using Plane = std::vector<float, HugePages<float>>;

    std::shared_ptr<Segment> openSegment(bool withLeadIn);
    void releaseSamples(Segment& segment);
    void releaseEncoder(Segment& segment, std::int64_t by);
    static int encode(Encoder& encoder, const float* const* planes, std::int64_t at,
                      std::int64_t count, bool last, FrameRun& run);
    std::string submit(std::shared_ptr<Segment> segment);
    bool isDone(const Segment& segment);
    std::string retireOldest();
    std::string join(std::shared_ptr<Segment> later);
    std::string takeOverAt(Join at, std::shared_ptr<Segment> later);
    std::string extendEarlier(Segment& later, bool& through);
    static void flipNewStuffing(Segment& segment);
    std::string writeUpTo(FrameRun& run, std::int64_t end);
    void startWorkers();
    void work();

    const EncoderSettings& settings_;
    const int frameSize_;
    const int channels_;
    const Writer write_;
    const SegmentPlan plan_;
    const Layout& layout_; // the plan's

    std::int64_t position_ = 0;    // samples taken so far
    std::int64_t nextSegment_ = 0; // index of the next segment to open
    std::int64_t nextFrame_ = 0;   // its own first frame
    std::int64_t shortest_ = std::numeric_limits<std::int64_t>::max(); // of those opened
    std::shared_ptr<Segment> filling_;
    std::vector<Plane> leadIn_;                      // the next segment's first samples
    std::deque<std::shared_ptr<Segment>> submitted_; // in order, not yet joined
    std::shared_ptr<Segment> current_; // joined; its frames from its join on unwritten
    std::vector<Join> joins_;
    int unjoined_ = 0;
    std::vector<std::vector<Plane>> spare_;      // planes of segments done with
    std::vector<std::unique_ptr<Encoder>> idle_; // encoders no segment holds
    Hook aroundEncoding_;

    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable workDone_;
    std::deque<std::shared_ptr<Segment>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
