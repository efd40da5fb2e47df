#pragma once

#include "web/HttpClient.h"

#include <QString>

#include <cstdint>
#include <vector>

// What a transfer saw in libcurl's callbacks, held until the loop hands it to the caller's
// events between libcurl's calls, in the order it happened.
class TransferEvents
{
public:
    void status(QString text) { pending.push_back({Event::Status, std::move(text), 0, 0}); }
    // A body begins whose declared length is `length`; its counts start again from 0.
    void workBegin(std::int64_t length);
    // The body's count so far: one work event for each block of at most 32 KiB, however
    // finely the server cuts the body, so that what waits to be handed over stays small; none
    // until the count passes what was reported before (a body fetched again from byte 0).
    void work(std::int64_t count);

    void deliver(const HttpEvents& events);
    // The declared length of the last work-begin handed over.
    std::int64_t deliveredLength() const { return delivered; }

private:
    struct Event
    {
        enum Kind { Status, WorkBegin, Work } kind;
        QString text;
        std::int64_t value = 0;
        std::int64_t blockStart = 0; // Work: the count the block of this event began at
    };

    std::vector<Event> pending;
    std::int64_t reported = 0;
    std::int64_t delivered = 0;
};
