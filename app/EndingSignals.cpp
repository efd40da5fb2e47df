#include "app/EndingSignals.h"

#include "ui/OzmiraForm.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Taken[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's write end, for the handler: a write is all a handler may safely do.
volatile std::sig_atomic_t writeEnd = -1;

void onEndingSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = savedErrno;
}

} // namespace

EndingSignals::EndingSignals(TOzmiraForm& window)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    writeEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &window] {
        unsigned char number = 0;
        while (::read(pipe_[0], &number, 1) == 1) {
            if (received_ != 0)
                continue;
            received_ = number;
            window.closeAbandoningTheJob();
            // A message box's loop too.
            QCoreApplication::exit(128 + received_);
        }
    });
    struct sigaction action = {};
    action.sa_handler = onEndingSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) {
        if (::sigaction(Taken[i], nullptr, &previous_[i]) != 0 ||
            previous_[i].sa_handler == SIG_IGN)
            continue;
        taken_[i] = ::sigaction(Taken[i], &action, nullptr) == 0;
    }
}

EndingSignals::~EndingSignals()
{
    // After one has come, the others find the handler still there and do nothing more: the
    // window's end (a converter run to end, a video to delete) must not be cut short.
    for (int i = 0; i < 3; ++i) {
        if (taken_[i] && received_ == 0)
            ::sigaction(Taken[i], &previous_[i], nullptr);
    }
    notifier_.reset();
    writeEnd = -1;
    for (int end : pipe_) {
        if (end >= 0)
            ::close(end);
    }
}

void dieOf(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}
