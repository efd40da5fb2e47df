/*
 * Queues a transfer's status, body-begin and progress events and later hands them to the caller's
 * handlers in order. work folds progress into the last Work event until that event spans WorkBlock
 * bytes from its block start, so the queue grows by about one event per 32 KiB. deliver swaps the
 * queue out before calling the handlers, so events they cause are queued afresh and handed over by
 * the next round of its loop.
 */
#include "web/TransferEvents.h"

#include <algorithm>

namespace {

// The most one work event covers.
constexpr std::int64_t WorkBlock = 32768;

} // namespace

void TransferEvents::workBegin(std::int64_t length)
{
    reported = 0;
    pending.push_back({Event::WorkBegin, {}, length, length});
}

void TransferEvents::work(std::int64_t count)
{
    while (reported < count) {
        Event* last = pending.empty() ? nullptr : &pending.back();
        // Example: reported 0 and count 40000 push a Work of 32768 from 0, then one of 40000 from
        // 32768; a later count of 50000 raises the second to 50000.
        if (last && last->kind == Event::Work && last->value < last->blockStart + WorkBlock)
            last->value = std::min(count, last->blockStart + WorkBlock);
        else
            pending.push_back({Event::Work, {}, std::min(count, reported + WorkBlock), reported});
        reported = pending.back().value;
    }
}

void TransferEvents::deliver(const HttpEvents& events)
{
    // An event may start more of the transfer's work; what it records comes in the next batch.
    while (!pending.empty()) {
        std::vector<Event> batch;
        batch.swap(pending);
        for (const Event& event : batch) {
            switch (event.kind) {
            case Event::Status:
                if (events.status)
                    events.status(event.text);
                break;
            case Event::WorkBegin:
                delivered = event.value;
                if (events.workBegin)
                    events.workBegin();
                break;
            case Event::Work:
                if (events.work)
                    events.work(event.value);
                break;
            }
        }
    }
}
