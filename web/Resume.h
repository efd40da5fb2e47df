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
    QByteArray date; // when the server sent the reply
    bool acceptsRanges = false;
    bool coded = false; // a Content-Encoding other than identity: its ranges count coded bytes
};

// The If-Range value that a resume sends with its Range: a strong ETag; where the reply had no
// ETag at all, its Last-Modified date when that is a strong validator (at least a second
// before the reply's Date). Empty when the video cannot be resumed (no declared length, no
// byte ranges, a coded body, a weak ETag, no such date) and must be fetched again from byte 0.
QByteArray ifRangeFor(const VideoValidators& video);

// True when a 206 to a request for the whole file holds it whole: "bytes 0-(L-1)/L" where L
// is the length it declares.
bool holdsTheWholeFile(const QByteArray& contentRange, std::int64_t length);

// What a reply to a resume from byte `have` of `video` means for the file; `reply` is what the
// reply says of its own body.
enum class ResumedReply {
    Append,   // a 206 of the same version (the strong ETag sent, or for a resume by date the
              // same Last-Modified), uncoded, from `have` with the same complete length: its
              // bytes go on the file's
    Replace,  // a 200: the video changed or ranges are ignored; its body is the whole video
    Refuse,   // any other 206: not a byte of it is kept; fetched again from byte 0
    Complete, // a 416 while the file holds the whole length already
    Restart,  // any other 416: fetched again from byte 0
    Other     // any other status: as for a first request
};
ResumedReply judgeResumedReply(long status, const QByteArray& contentRange,
                               const VideoValidators& reply, std::int64_t have,
                               const VideoValidators& video);
