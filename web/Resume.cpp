#include "web/Resume.h"

#include "web/HttpHeaders.h"

QByteArray ifRangeFor(const VideoValidators& video)
{
    if (video.length < 0 || !video.acceptsRanges)
        return {};
    if (isStrongETag(video.etag))
        return video.etag.trimmed();
    return video.lastModified.trimmed();
}

ResumedReply judgeResumedReply(long status, const QByteArray& contentRange, std::int64_t have,
                               std::int64_t length)
{
    if (status == 200)
        return ResumedReply::Replace;
    if (status == 206) {
        const auto range = contentRangeOf(contentRange);
        return range && range->first == have && range->complete == length ? ResumedReply::Append
                                                                          : ResumedReply::Refuse;
    }
    if (status == 416)
        return have == length ? ResumedReply::Complete : ResumedReply::Restart;
    return ResumedReply::Other;
}
