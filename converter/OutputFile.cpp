/*
 * Writes the MP3 through an AVIOContext whose write and seek callbacks go to a descriptor of its
 * own. open creates or truncates the file and, for a regular file, records its device and inode
 * both in the object and in the globals the crash handler reads. finish flushes and closes; only a
 * successful finish keeps the file, since the destructor otherwise discards it. Removal checks
 * that the path still names the same file.
 */
#include "OutputFile.h"

#include "Media.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BufferSize = 64 * 1024;
constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// What the signal handler may remove: set while a removable output is open. Plain data, as a
// handler may only read what it can read without locks.
char crashPath[4096];
// Set only after path, device and inode are stored, and cleared once the file is finished or
// discarded, so the handler never acts on a half-written entry.
volatile std::sig_atomic_t crashRemovable = 0;
dev_t crashDevice;
ino_t crashInode;

// lstat does not follow links, so the path itself must be the regular file that was opened, with
// the same device and inode.
bool stillOurs(const char* path, dev_t device, ino_t inode)
{
    struct stat now
    {
    };
    return ::lstat(path, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device &&
           now.st_ino == inode;
}

void onFatalSignal(int signal)
{
    if (crashRemovable && stillOurs(crashPath, crashDevice, crashInode))
        ::unlink(crashPath);
    // SA_RESETHAND has put the default action back: die of the same signal.
    ::raise(signal);
}

} // namespace

void OutputFile::removeOnCrash()
{
    // A stack overflow must still find a stack to run the handler on.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action
    {
    };
    action.sa_handler = onFatalSignal;
    // SA_RESETHAND restores the default action, SA_NODEFER lets the handler's raise arrive at
    // once, and SA_ONSTACK runs the handler on the stack above.
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : FatalSignals)
        ::sigaction(signal, &action, nullptr);
}

OutputFile::~OutputFile()
{
    if (!finished_)
        discard();
    else
        close();
}

bool OutputFile::open(const std::string& path, std::string& reason)
{
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        reason = "Can't write '" + echoed(path) + "': " + std::strerror(errno) + ".";
        return false;
    }
    struct stat status
    {
    };
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        removable_ = true;
        device_ = status.st_dev;
        inode_ = status.st_ino;
        // A longer path is not handed to the handler; discard still removes it.
        if (path.size() < sizeof crashPath) {
            std::memcpy(crashPath, path.c_str(), path.size() + 1);
            crashDevice = device_;
            crashInode = inode_;
            crashRemovable = 1;
        }
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    if (buffer)
        io_ = avio_alloc_context(buffer, BufferSize, 1, this, nullptr, write,
                                 removable_ ? seek : nullptr);
    // On failure the descriptor stays open; the destructor, finding the file unfinished, closes
    // and removes it.
    if (!io_) {
        av_free(buffer);
        reason = "Out of memory.";
        return false;
    }
    // The MP3 writer goes back to the start to fill in its Info header when it can seek.
    io_->seekable = removable_ ? AVIO_SEEKABLE_NORMAL : 0;
    return true;
}

int OutputFile::error() const
{
    return io_ && io_->error < 0 ? io_->error : 0;
}

int OutputFile::finish()
{
    if (!io_)
        return AVERROR(EBADF);
    avio_flush(io_);
    int status = error();
    // A close error counts only when nothing failed before it. finished_ stays false on any error,
    // so the destructor removes the file.
    if (::close(fd_) != 0 && status >= 0)
        status = AVERROR(errno);
    fd_ = -1;
    if (status >= 0) {
        finished_ = true;
        crashRemovable = 0;
    }
    return status;
}

void OutputFile::discard()
{
    crashRemovable = 0;
    close();
    if (removable_ && stillOurs(path_.c_str(), device_, inode_))
        ::unlink(path_.c_str());
    removable_ = false;
}

void OutputFile::close()
{
    if (io_) {
        // The buffer is freed through io_, which avio may have replaced, not through the pointer
        // open allocated.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int OutputFile::write(void* opaque, std::uint8_t* data, int size)
{
    auto& self = *static_cast<OutputFile*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(self.fd_, data + done, static_cast<std::size_t>(size - done));
        // Short writes are continued: 40000 of 65536 bytes leaves 25536 for the next call. A write
        // of 0 bytes is taken as a full disk.
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return AVERROR(wrote < 0 ? errno : ENOSPC);
        done += static_cast<int>(wrote);
    }
    return done;
}

std::int64_t OutputFile::seek(void* opaque, std::int64_t offset, int whence)
{
    auto& self = *static_cast<OutputFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status
        {
        };
        return ::fstat(self.fd_, &status) == 0 ? status.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is dropped; what remains is a SEEK_SET, SEEK_CUR or SEEK_END origin for lseek.
    const off_t at = ::lseek(self.fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}
