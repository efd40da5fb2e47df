#include "converter/mp3/SegmentedEncoder.h"

#include "converter/mp3/Stuffing.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

// One of the run's encoders. It goes from segment to segment without a flush, so the first
// frames it gives for a segment are the last ones of its segment before: what it has taken in
// and given out tells how many.
struct SegmentedEncoder::Encoder
{
    int id = 0;
    // The segment whose join gave it back; the lowest number while it is fresh. A segment
    // takes one that the joins its own submission waits for gave back, so that which encoder
    // (and with it which history) each segment gets never depends on the threads' timing.
    std::int64_t releasedBy = std::numeric_limits<std::int64_t>::min();
    CodecPtr codec;
    std::int64_t samplesIn = 0; // over all its segments: whole frames, but at the stream's end
    std::int64_t framesOut = 0;
    std::int64_t stale = 0; // frames of its segment before still to come out, to be dropped
};

struct SegmentedEncoder::Segment
{
    std::int64_t index = 0;
    std::int64_t firstSample = 0; // where its encoder starts: its own start less the lead-in
    std::int64_t ownSample = 0;   // its own first sample
    std::int64_t plannedEnd = 0;  // where its samples end unless the stream ends first
    std::vector<Plane> planes;
    bool last = false;
    // From its submission until no join can need it to go on; none once flushed.
    std::unique_ptr<Encoder> encoder;

    // The encoder's work, read once `done` is set.
    bool done = false;
    FrameRun run;
    std::int64_t fed = 0; // samples the encoder has had, from firstSample on
    std::string failure;

    // Its stuffing bit is the stream's flipped: from its join on, the stuffing after each of
    // its frames is flipped once the next frame tells where it ends.
    bool flipped = false;
    std::int64_t flippedFrom = 0;
    std::int64_t flippedGaps = 0; // the stuffing after frames before this one is done

    std::int64_t filled() const { return static_cast<std::int64_t>(planes.front().size()); }
    std::vector<const float*> from(std::int64_t sample) const
    {
        std::vector<const float*> pointers;
        for (const auto& plane : planes)
            pointers.push_back(plane.data() + (sample - firstSample));
        return pointers;
    }
};

namespace {

std::string encoderFailure(int error)
{
    return "The MP3 encoder failed: " + errorText(error) + ".";
}

} // namespace

SegmentedEncoder::SegmentedEncoder(const EncoderSettings& settings, int frameSize, int threads,
                                   Writer write, const Layout& layout, std::int64_t expectedFrames)
    : settings_(settings), frameSize_(frameSize), channels_(settings.layout.nb_channels),
      write_(std::move(write)),
      plan_(layout, threads,
            SegmentPlan::frameBytes(channels_, frameSize, settings.bitRate, settings.rate),
            expectedFrames),
      layout_(plan_.layout()), leadIn_(static_cast<std::size_t>(channels_))
{
}

SegmentedEncoder::~SegmentedEncoder()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    workAvailable_.notify_all();
    for (auto& worker : workers_)
        worker.join();
}

std::string SegmentedEncoder::start()
{
    for (int i = 0; i < plan_.encoders(); ++i) {
        auto encoder = std::make_unique<Encoder>();
        encoder->id = i;
        int error = 0;
        if (!(encoder->codec = openMp3Encoder(settings_, error)))
            return "Can't start the MP3 encoder: " + errorText(error) + ".";
        idle_.push_back(std::move(encoder));
    }
    return {};
}

std::string SegmentedEncoder::add(const float* const* planes, int count)
{
    for (int done = 0; done < count;) {
        if (!filling_) {
            // A segment's samples are the run's memory: the one filling and those submitted are
            // as many as the plan holds, and filling the next one waits for the oldest.
            while (static_cast<int>(submitted_.size()) >= plan_.held()) {
                if (std::string reason = retireOldest(); !reason.empty())
                    return reason;
            }
            filling_ = openSegment(nextSegment_ > 0);
        }
        Segment& segment = *filling_;
        const auto take = static_cast<std::size_t>(
            std::min<std::int64_t>(count - done, segment.plannedEnd - position_));
        for (int channel = 0; channel < channels_; ++channel) {
            const float* from = planes[channel] + done;
            auto& plane = segment.planes[static_cast<std::size_t>(channel)];
            plane.insert(plane.end(), from, from + take);
        }
        position_ += static_cast<std::int64_t>(take);
        done += static_cast<int>(take);
        if (position_ == segment.plannedEnd) {
            // The next segment's lead-in is kept aside, so that this one's samples can go
            // before the next one's are taken.
            for (int channel = 0; channel < channels_; ++channel) {
                const auto& plane = segment.planes[static_cast<std::size_t>(channel)];
                leadIn_[static_cast<std::size_t>(channel)].assign(
                    plane.end() - (layout_.leadInFrames + layout_.tailFrames) * frameSize_,
                    plane.end());
            }
            if (std::string reason = submit(std::move(filling_)); !reason.empty())
                return reason;
        }
    }
    return {};
}

// The next segment, with the lead-in kept aside when there is a segment before it.
std::shared_ptr<SegmentedEncoder::Segment> SegmentedEncoder::openSegment(bool withLeadIn)
{
    auto segment = std::make_shared<Segment>();
    segment->index = nextSegment_++;
    const std::int64_t own = nextFrame_;
    const std::int64_t frames = plan_.framesFrom(own);
    shortest_ = std::min(shortest_, frames);
    segment->firstSample = std::max<std::int64_t>(0, own - layout_.leadInFrames) * frameSize_;
    segment->ownSample = own * frameSize_;
    segment->plannedEnd = (own + frames + layout_.tailFrames) * frameSize_;
    nextFrame_ = own + frames;
    // Used planes where there are: fresh memory costs a page fault every few kilobytes.
    if (!spare_.empty()) {
        segment->planes = std::move(spare_.back());
        spare_.pop_back();
    } else {
        segment->planes.resize(static_cast<std::size_t>(channels_));
    }
    for (std::size_t channel = 0; channel < segment->planes.size(); ++channel) {
        auto& plane = segment->planes[channel];
        plane.clear();
        plane.reserve(static_cast<std::size_t>(segment->plannedEnd - segment->firstSample));
        if (withLeadIn)
            plane.assign(leadIn_[channel].begin(), leadIn_[channel].end());
    }
    return segment;
}

void SegmentedEncoder::releaseSamples(Segment& segment)
{
    spare_.push_back(std::move(segment.planes));
    segment.planes.assign(static_cast<std::size_t>(channels_), {});
}

void SegmentedEncoder::releaseEncoder(Segment& segment, std::int64_t by)
{
    if (segment.encoder) {
        segment.encoder->releasedBy = by;
        idle_.push_back(std::move(segment.encoder));
    }
}

int SegmentedEncoder::encode(Encoder& encoder, const float* const* planes, std::int64_t at,
                             std::int64_t count, bool last, FrameRun& run)
{
    const std::size_t before = run.frames.size();
    const int error = encodeInto(*encoder.codec, planes, at, count, last, run);
    encoder.samplesIn += count;
    encoder.framesOut += static_cast<std::int64_t>(run.frames.size() - before);
    // Those of its segment before come out first, ahead of any of this one's.
    for (; encoder.stale > 0 && !run.frames.empty(); --encoder.stale)
        run.frames.pop_front();
    return error;
}

std::string SegmentedEncoder::finish()
{
    // The segment still filling holds the stream's end.
    if (filling_ && filling_->ownSample < position_) {
        filling_->last = true;
        if (std::string reason = submit(std::move(filling_)); !reason.empty())
            return reason;
    }
    while (!submitted_.empty()) {
        if (std::string reason = retireOldest(); !reason.empty())
            return reason;
    }
    if (!current_)
        return {};
    // Where the stream ended with a segment's samples, no segment was the last: the stream's
    // encoder still holds its final frames.
    if (current_->encoder) {
        if (const int error =
                encode(*current_->encoder, nullptr, position_, 0, true, current_->run);
            error < 0)
            return encoderFailure(error);
        current_->last = true;
        current_->encoder.reset();
    }
    flipNewStuffing(*current_);
    return writeUpTo(current_->run, current_->run.end());
}

std::string SegmentedEncoder::submit(std::shared_ptr<Segment> segment)
{
    // Every segment up to `index - held` has been joined by now, however fast the threads
    // ran: of the encoders those joins gave back, the one given back first. The segments in
    // flight and the stream's segment hold one each, one fewer than start() opened.
    const std::int64_t joinedUpTo = segment->index - plan_.held();
    auto chosen = idle_.end();
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->releasedBy <= joinedUpTo &&
            (chosen == idle_.end() || std::pair((*it)->releasedBy, (*it)->id) <
                                          std::pair((*chosen)->releasedBy, (*chosen)->id)))
            chosen = it;
    }
    if (chosen == idle_.end())
        throw std::logic_error("no encoder left for a segment");
    segment->encoder = std::move(*chosen);
    idle_.erase(chosen);
    Encoder& encoder = *segment->encoder;
    encoder.stale = encoder.samplesIn / frameSize_ - encoder.framesOut;
    if (workers_.empty())
        startWorkers();
    submitted_.push_back(segment);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(segment));
    }
    workAvailable_.notify_one();
    // Whatever is done in order is written now, so that the progress keeps moving.
    while (!submitted_.empty() && isDone(*submitted_.front())) {
        if (std::string reason = retireOldest(); !reason.empty())
            return reason;
    }
    return {};
}

bool SegmentedEncoder::isDone(const Segment& segment)
{
    std::lock_guard lock(mutex_);
    return segment.done;
}

void SegmentedEncoder::startWorkers()
{
    for (int i = 0; i < plan_.threads(); ++i)
        workers_.emplace_back([this] { work(); });
}

void SegmentedEncoder::work()
{
    for (;;) {
        std::shared_ptr<Segment> segment;
        {
            std::unique_lock lock(mutex_);
            workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            segment = std::move(queue_.front());
            queue_.pop_front();
        }
        // Nothing may escape the thread: the run must end with its reason.
        try {
            if (aroundEncoding_)
                aroundEncoding_(segment->index, false);
            segment->run.first = segment->firstSample / frameSize_;
            if (const int error =
                    encode(*segment->encoder, segment->from(segment->firstSample).data(),
                           segment->firstSample, segment->filled(), segment->last, segment->run);
                error < 0)
                segment->failure = encoderFailure(error);
            segment->fed = segment->filled();
            if (segment->last)
                segment->encoder.reset(); // flushed: of no more use
            if (aroundEncoding_)
                aroundEncoding_(segment->index, true);
        } catch (const std::bad_alloc&) {
            segment->failure = "Out of memory.";
        } catch (const std::exception& error) {
            segment->failure = std::string("Encoding failed: ") + error.what() + ".";
        }
        {
            std::lock_guard lock(mutex_);
            segment->done = true;
        }
        workDone_.notify_all();
    }
}

// Waits for the oldest segment's frames and joins them to the stream.
std::string SegmentedEncoder::retireOldest()
{
    std::shared_ptr<Segment> segment = submitted_.front();
    {
        std::unique_lock lock(mutex_);
        workDone_.wait(lock, [&] { return segment->done; });
    }
    submitted_.pop_front();
    if (!segment->failure.empty())
        return segment->failure;
    if (!current_) {
        releaseSamples(*segment);
        current_ = std::move(segment);
        return {};
    }
    return join(std::move(segment));
}

// The later segment's frames take over from the stream's where the two encoders have come to
// write the same bytes; the stream's encoder goes on with the later segment's samples to find
// that, up to the identity reach. Past it, the first frame where the reservoir lets them join
// will do as well; until one turns up, the stream's encoder goes on.
std::string SegmentedEncoder::join(std::shared_ptr<Segment> later)
{
    Segment& earlier = *current_;
    // Frames before `from` have been looked at already by the reservoir rule.
    std::int64_t from = later->ownSample / frameSize_;
    const std::int64_t reach = from + layout_.identityReach;
    for (;;) {
        const auto same =
            findIdentity(earlier.run, later->run, later->run.first, earlier.run.end());
        const auto flipped = findFlippedIdentity(earlier.run, later->run, later->run.first,
                                                 same.value_or(earlier.run.end()));
        if (flipped)
            return takeOverAt({*flipped, JoinKind::Identity, true}, std::move(later));
        if (same)
            return takeOverAt({*same, JoinKind::Identity}, std::move(later));
        if (earlier.run.end() >= reach) {
            if (const auto frame = findJoin(earlier.run, later->run, from, earlier.run.end()))
                return takeOverAt({*frame, JoinKind::Reservoir}, std::move(later));
            from = std::max(from, earlier.run.end());
        }
        bool through = false;
        if (std::string reason = extendEarlier(*later, through); !reason.empty())
            return reason;
        if (through) {
            // The earlier encoder has encoded the whole later segment: its frames are the
            // stream's from here.
            releaseSamples(*later);
            releaseEncoder(*later, later->index);
            ++unjoined_;
            return {};
        }
    }
}

std::string SegmentedEncoder::takeOverAt(Join at, std::shared_ptr<Segment> later)
{
    Segment& earlier = *current_;
    if (at.kind == JoinKind::Reservoir && !joinAt(earlier.run, later->run, at.frame))
        throw std::bad_alloc();
    if (at.flipped) {
        later->flipped = true;
        later->flippedFrom = later->flippedGaps = at.frame;
        flipNewStuffing(*later);
    }
    if (std::string reason = writeUpTo(earlier.run, at.frame); !reason.empty())
        return reason;
    later->run.dropBefore(at.frame);
    releaseSamples(*later);
    releaseEncoder(earlier, later->index);
    at.boundary = later->ownSample / frameSize_;
    joins_.push_back(at);
    current_ = std::move(later);
    return {};
}

std::string SegmentedEncoder::joinSummary() const
{
    const auto identical = std::count_if(joins_.begin(), joins_.end(), [](const Join& join) {
        return join.kind == JoinKind::Identity;
    });
    const auto flipped =
        std::count_if(joins_.begin(), joins_.end(), [](const Join& join) { return join.flipped; });
    return "joins: " + std::to_string(identical) + " by identity (" + std::to_string(flipped) +
           " with the stuffing flipped), " +
           std::to_string(static_cast<std::int64_t>(joins_.size()) - identical) +
           " by the reservoir, " + std::to_string(unjoined_) + " none; segments of " +
           std::to_string(layout_.segmentFrames) + " frames" +
           (shortest_ < layout_.segmentFrames ? ", the last down to " + std::to_string(shortest_)
                                              : std::string());
}

// The stream's encoder goes on with the later segment's samples, a tail's worth at a time;
// `through` once it has had them all.
std::string SegmentedEncoder::extendEarlier(Segment& later, bool& through)
{
    Segment& earlier = *current_;
    if (!earlier.encoder)
        throw std::logic_error("no join for the last segment");
    const std::int64_t at = earlier.firstSample + earlier.fed;
    const std::int64_t available = later.firstSample + later.filled() - at;
    const std::int64_t step = std::min(available, layout_.tailFrames * frameSize_);
    through = step == available;
    if (const int error = encode(*earlier.encoder, later.from(at).data(), at, step,
                                 through && later.last, earlier.run);
        error < 0)
        return encoderFailure(error);
    earlier.fed += step;
    if (through) {
        earlier.last = later.last;
        if (earlier.last)
            earlier.encoder.reset();
    }
    flipNewStuffing(earlier);
    return {};
}

// Where the stuffing after a frame ends is known once the next frame is there, or once the
// segment's encoder has been flushed. A stuffing that is not LAME's stays as it is: it is
// never read, and the stream plays the same, only not one encoder's bytes.
void SegmentedEncoder::flipNewStuffing(Segment& segment)
{
    if (!segment.flipped)
        return;
    const std::int64_t gapsTo = segment.last ? segment.run.end() : segment.run.end() - 1;
    if (gapsTo <= segment.flippedGaps)
        return;
    // A stuffing found not to be LAME's stays so: the segment's flipping ends there.
    if (flipStuffing(segment.run, segment.flippedFrom, segment.flippedGaps, gapsTo))
        segment.flippedGaps = gapsTo;
    else
        segment.flipped = false;
}

std::string SegmentedEncoder::writeUpTo(FrameRun& run, std::int64_t end)
{
    while (run.first < end) {
        if (std::string reason = write_(run.at(run.first)); !reason.empty())
            return reason;
        run.dropBefore(run.first + 1);
    }
    return {};
}
