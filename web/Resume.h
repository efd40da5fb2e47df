#pragma once

#include <QByteArray>

#include <cstdint>

// Resuming a broken download without splicing two versions of the file.

// What a reply says of the video it carries.
struct VideoValidators
{
    std::int64_t length = -1; // declared; -1 for none
    QByteArray etag;
    QByteArray lastModified;
    bool acceptsRanges = false;
};

// The If-Range value that a resume sends with its Range: the strong ETag, else the
// Last-Modified date. Empty when the video cannot be resumed (no declared length, no byte
// ranges, no validator) and must be fetched again from byte 0.
QByteArray ifRangeFor(const VideoValidators& video);

// What a reply to a resume from byte `have` of a video of `length` bytes means for the file.
enum class ResumedReply {
    Append,   // a 206 from `have` with the same complete length: its bytes go on the file's
    Replace,  // a 200: the video changed or ranges are ignored; its body is the whole video
    Refuse,   // any other 206: not a byte of it is kept; fetched again from byte 0
    Complete, // a 416 while the file holds the whole length already
    Restart,  // any other 416: fetched again from byte 0
    Other     // any other status: as for a first request
};
ResumedReply judgeResumedReply(long status, const QByteArray& contentRange, std::int64_t have,
                               std::int64_t length);
