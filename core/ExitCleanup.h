#pragma once

#include <functional>

// What a job must not leave behind when the process ends without its window's end. Qt's
// platform plugins end the process when the display connection breaks (an X11 logout, a
// compositor's crash): X11's with exit(1), Wayland's with _exit(1), each right after a warning
// that says so. While an object of this class lives, its action runs at the first of these:
// that warning, or exit(). Once. The action may run on any of Qt's threads while the process
// goes down: it must only end processes and remove files.
class ExitCleanup
{
public:
    explicit ExitCleanup(std::function<void()> action);
    ~ExitCleanup();
    ExitCleanup(const ExitCleanup&) = delete;
    ExitCleanup& operator=(const ExitCleanup&) = delete;

private:
    friend struct ExitCleanups;
    std::function<void()> action_;
    bool done_ = false;
};
