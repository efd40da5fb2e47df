#include "web/Resume.h"

#include "web/HttpHeaders.h"

#include <QDateTime>

namespace {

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
        const auto range = contentRangeOf(contentRange);
        return range && range->first == have && range->complete == video.length && !reply.coded &&
                       sameVersion(reply, video)
                   ? ResumedReply::Append
                   : ResumedReply::Refuse;
    }
    if (status == 416)
        return have == video.length ? ResumedReply::Complete : ResumedReply::Restart;
    return ResumedReply::Other;
}
