#include "web/Resume.h"

#include "web/HttpHeaders.h"

#include <QDateTime>

namespace {

// The longest Retry-After that is waited for; a longer one fails the GET.
constexpr std::chrono::seconds LongestRetryAfter{10};

bool isPassingStatus(long status)
{
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
           status == 504;
}

std::optional<QDateTime> dateOf(const QByteArray& value)
{
    return httpDateOf(value, QDateTime::currentDateTimeUtc());
}

// Where the reply has no ETag at all, its Last-Modified validates only when the server sent it
// at least a second later: within the same second the file may have changed again.
bool isStrongDate(const VideoValidators& video)
{
    const auto modified = dateOf(video.lastModified);
    const auto sent = dateOf(video.date);
    return video.etag.trimmed().isEmpty() && modified && sent && modified->secsTo(*sent) >= 1;
}

// The same version as `video`, by the validator that the resume sent.
bool sameVersion(const VideoValidators& reply, const VideoValidators& video)
{
    if (isStrongETag(video.etag))
        return isStrongETag(reply.etag) && reply.etag.trimmed() == video.etag.trimmed();
    const auto modified = dateOf(reply.lastModified);
    return modified && modified == dateOf(video.lastModified);
}

} // namespace

QByteArray ifRangeFor(const VideoValidators& video)
{
    if (video.length < 0 || !video.acceptsRanges || video.coded)
        return {};
    if (isStrongETag(video.etag))
        return video.etag.trimmed();
    if (isStrongDate(video))
        return video.lastModified.trimmed();
    return {};
}

bool holdsTheWholeFile(const QByteArray& contentRange, std::int64_t length)
{
    const auto range = contentRangeOf(contentRange);
    return length > 0 && range && range->first == 0 && range->last == length - 1 &&
           range->complete == length;
}

ResumedReply judgeResumedReply(long status, const QByteArray& contentRange,
                               const VideoValidators& reply, std::int64_t have,
                               const VideoValidators& video)
{
    if (status == 200)
        return ResumedReply::Replace;
    if (status == 206) {
        // Exactly the rest of the file: from its end to the last byte, and a body as long.
        const auto range = contentRangeOf(contentRange);
        const bool rest = range && range->first == have && range->complete == video.length &&
                          range->last + 1 == video.length &&
                          (reply.length < 0 || reply.length == range->last - range->first + 1);
        return rest && !reply.coded && sameVersion(reply, video) ? ResumedReply::Append
                                                                 : ResumedReply::Refuse;
    }
    if (status == 416)
        return have == video.length ? ResumedReply::Complete : ResumedReply::Restart;
    return ResumedReply::Other;
}

Resume::Resume(bool intoFile, const Pauses& pauses) : intoFile(intoFile), pauses(pauses) {}

Resume::Body Resume::refuse(std::string why)
{
    refusalText = std::move(why);
    return Body::Refuse;
}

Resume::Body Resume::judgeBody(long status, const QByteArray& contentRange,
                               const VideoValidators& reply)
{
    appended = false;
    refusalText.clear();
    if (status == 206 && !ranged && !holdsTheWholeFile(contentRange, reply.length))
        return refuse("a 206 (" + contentRange.toStdString() + ") to a request for the whole file");
    if (!intoFile || status < 200 || status > 299)
        return Body::Read;
    if (!ranged) {
        // The whole video, at the address that from now on holds the file's bytes.
        const bool replaces = resumeFrom >= 0;
        video = reply;
        videoUrl = requestUrl;
        fileBytes = 0;
        return replaces ? Body::Replace : Body::Read;
    }
    switch (judgeResumedReply(status, contentRange, reply, resumeFrom, video)) {
    case ResumedReply::Append:
        appended = true;
        return Body::Read;
    case ResumedReply::Replace:
        video = reply;
        fileBytes = 0;
        return Body::Replace;
    default:
        return refuse("the reply to a resume (" + std::to_string(status) + ", " +
                      contentRange.toStdString() + ", ETag " + reply.etag.toStdString() +
                      ", Last-Modified " + reply.lastModified.toStdString() +
                      (reply.coded ? ", coded" : "") + ") would splice two versions");
    }
}

void Resume::judgeEnd(long status, const QByteArray& contentRange, const VideoValidators& reply,
                      const QByteArray& retryAfter) const
{
    const std::string statusText = "the reply's status is " + std::to_string(status);
    if (ranged && status == 416) {
        if (judgeResumedReply(status, contentRange, reply, fileBytes, video) ==
            ResumedReply::Complete)
            return;
        throw PassingFailure(statusText + " to a resume", {}, true);
    }
    if (isPassingStatus(status))
        throw PassingFailure(
            statusText,
            retryAfterOf(retryAfter, dateOf(reply.date).value_or(QDateTime::currentDateTimeUtc())));
    if (status < 200 || status > 299)
        throw HttpError(statusText);
    // A resumed video ends whole, or the next try goes on from where it ended.
    if (appended && fileBytes != video.length)
        throw PassingFailure("the resumed video holds " + std::to_string(fileBytes) + " of " +
                             std::to_string(video.length) + " bytes");
}

std::chrono::milliseconds Resume::next(const PassingFailure& failure)
{
    if (tryNumber() == Tries)
        throw failure;
    if (failure.retryAfter && *failure.retryAfter > LongestRetryAfter)
        throw HttpError(std::string(failure.what()) + ", and Retry-After asks for " +
                        std::to_string(failure.retryAfter->count()) + " s");
    const std::chrono::milliseconds wait = failure.retryAfter
                                               ? std::chrono::milliseconds(*failure.retryAfter)
                                               : pauses[static_cast<std::size_t>(retries)];
    ++retries;
    // The video goes on from the bytes in the file when the reply they came from named a
    // validator, a length and byte ranges; else the file starts again empty.
    resumeFrom = intoFile && !failure.fromStart && fileBytes > 0 && !ifRangeFor(video).isEmpty()
                     ? fileBytes
                     : -1;
    if (resumeFrom < 0)
        fileBytes = 0;
    appended = false;
    refusalText.clear();
    return wait;
}

bool Resume::aim(const QByteArray& url)
{
    requestUrl = url;
    ranged = resumeFrom >= 0 && url == videoUrl;
    return ranged;
}

std::int64_t Resume::room() const
{
    return appended ? video.length - fileBytes : -1;
}

void Resume::fileLost()
{
    resumeFrom = -1;
    fileBytes = 0;
}
