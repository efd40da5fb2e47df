#pragma once

#include "web/HttpClient.h"

#include <QByteArray>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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
              // same Last-Modified), uncoded, of the range from `have` to the same complete
              // length's last byte, its body (where its length is declared) as long: its bytes
              // go on the file's
    Replace,  // a 200: the video changed or ranges are ignored; its body is the whole video
    Refuse,   // any other 206: not a byte of it is kept; fetched again from byte 0
    Complete, // a 416 while the file holds the whole length already
    Restart,  // any other 416: fetched again from byte 0
    Other     // any other status: as for a first request
};
ResumedReply judgeResumedReply(long status, const QByteArray& contentRange,
                               const VideoValidators& reply, std::int64_t have,
                               const VideoValidators& video);

// A failure that the next try may not meet: no connection, a connection that broke, a stall, a
// body cut short, a server's passing trouble. `fromStart` when the next try must fetch the
// body again from its first byte.
struct PassingFailure : HttpError
{
    PassingFailure(const std::string& what, std::optional<std::chrono::seconds> retryAfter = {},
                   bool fromStart = false)
        : HttpError(what), retryAfter(retryAfter), fromStart(fromStart)
    {
    }
    std::optional<std::chrono::seconds> retryAfter;
    bool fromStart;
};

// The tries of one GET as far as its body goes: what the reply whose body the file holds said
// of the video, how many of its bytes the file holds, where each try goes on from, what each
// reply's body is worth, and the pause before each next try. It touches no file: its caller
// empties the file where it says so, and tells it what went in. A page is read whole at every
// try.
class Resume
{
public:
    using Pauses = std::array<std::chrono::milliseconds, 3>;
    static constexpr int Tries = 4; // at most, for one GET

    // `pauses` come before the second, third and fourth try, unless a Retry-After names one.
    Resume(bool intoFile, const Pauses& pauses);

    // The try to come: its number from 1, and the byte it asks to go on from (-1: the whole
    // body), with the If-Range that goes beside its Range.
    int tryNumber() const { return retries + 1; }
    std::int64_t from() const { return resumeFrom; }
    QByteArray ifRange() const { return ifRangeFor(video); }

    // A request of the try goes to `url` (a redirect's target too). True when it carries the
    // Range and If-Range: a validator validates only the address whose reply the file's bytes
    // came from, so a request elsewhere asks for the whole video.
    bool aim(const QByteArray& url);

    // What becomes of a reply's body once its header has ended.
    enum class Body {
        Read,    // read as any body is: kept when its status is a success, else dropped
        Replace, // the whole video anew: the file is emptied before its first byte
        Refuse,  // not the body asked for (refusal() says why): the transfer stops before a
                 // byte of it is kept, and the next try asks for the whole body again
    };
    Body judgeBody(long status, const QByteArray& contentRange, const VideoValidators& reply);
    const std::string& refusal() const { return refusalText; }
    // The byte of the video that the body being read begins at.
    std::int64_t bodyStart() const { return appended ? resumeFrom : 0; }
    // Bytes of the body went into the file.
    void wrote(std::int64_t bytes) { fileBytes += bytes; }
    // How many of the file's bytes came from the video.
    std::int64_t held() const { return fileBytes; }
    // How many more bytes the body may add to the file, -1 for no bound: an appended range
    // ends at the video's last byte, and a byte past it is never kept.
    std::int64_t room() const;
    // The file no longer holds what went into it (another program changed it during a
    // pause): the next try fetches the whole video into the emptied file.
    void fileLost();

    // The final reply of a try has ended, its transfer whole. Returns when the GET is done;
    // throws PassingFailure when another try may do better, HttpError when none would. A
    // Retry-After date counts from the reply's Date where it has one.
    void judgeEnd(long status, const QByteArray& contentRange, const VideoValidators& reply,
                  const QByteArray& retryAfter) const;

    // A try met `failure`: the pause before the next try, which goes on from the file's bytes
    // where the video allows, else from byte 0 into the emptied file. Throws HttpError when the
    // GET gives up: after the last try, or when the server asks for a longer wait.
    std::chrono::milliseconds next(const PassingFailure& failure);

private:
    Body refuse(std::string why);

    bool intoFile;
    Pauses pauses;
    int retries = 0;
    VideoValidators video;
    std::int64_t fileBytes = 0;
    std::int64_t resumeFrom = -1;
    QByteArray videoUrl;   // where the reply whose body the file holds came from
    QByteArray requestUrl; // where the request being answered went
    bool ranged = false;   // it carried the Range
    bool appended = false; // this try's body goes on the file's bytes
    std::string refusalText;
};
