#pragma once

#include <QSocketNotifier>

#include <csignal>
#include <memory>

class TOzmiraForm;

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) would end the process at
// once, with a job's temporary video left behind. While this object lives they come to the
// event loop instead, in whichever loop runs (a message box's, a download's): the window is
// closed, its job abandoned as a failed one (no partial MP3), and every loop ends. A signal
// the process was started to ignore (nohup's SIGHUP) stays ignored. One at a time.
class EndingSignals
{
public:
    explicit EndingSignals(TOzmiraForm& window);
    ~EndingSignals();
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

    // The signal that ended the window; 0 when none did.
    int received() const { return received_; }

private:
    int received_ = 0;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previous_[3] = {};
    bool taken_[3] = {};
};

// Once the window and the application are gone: dies of the signal that ended the window,
// as whoever sent it expects.
[[noreturn]] void dieOf(int signal);
