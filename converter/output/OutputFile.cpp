#include "converter/output/OutputFile.h"

#include "converter/media/Media.h"
#include "shared/WriteAll.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int BufferSize = 64 * 1024;

// What the signal handler may remove: set while a removable output is open. Plain data, as a
// handler may only read what it can read without locks; the flag is a lock-free atomic, which
// a handler may read too, so that the path, the device and the inode, written before it is
// set (release), are whole when the handler sees it set (acquire).
char crashPath[4096];
std::atomic<bool> crashRemovable = false;
static_assert(std::atomic<bool>::is_always_lock_free);
volatile std::sig_atomic_t* writtenFlag = nullptr;
dev_t crashDevice;
ino_t crashInode;

void onFatalSignal(int signal)
{
    // A confined run may not remove its file (the process that watches it does): the failed
    // call must not leave its errno to the code the signal interrupted.
    const int savedErrno = errno;
    if (crashRemovable.load(std::memory_order_acquire) &&
        stillOurs(crashPath, crashDevice, crashInode))
        ::unlink(crashPath);
    errno = savedErrno;
    // SA_RESETHAND has put the default action back: die of the same signal.
    ::raise(signal);
}

} // namespace

bool stillOurs(const char* path, dev_t device, ino_t inode)
{
    struct stat now
    {
    };
    return ::lstat(path, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == device &&
           now.st_ino == inode;
}

void OutputFile::removeOnCrash(const std::vector<int>& endingSignals)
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
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Every signal that ends the run before it is done: a crash, or a request to stop (the
    // program's process gone, a logout, Ctrl+C). SIGKILL cannot be caught and leaves the file.
    for (int signal : endingSignals)
        ::sigaction(signal, &action, nullptr);
    // A reader of the progress gone, a file-size limit reached: the failed write says so and
    // the run fails with its reason, instead of dying with the file half written.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

void OutputFile::reportWrittenTo(volatile std::sig_atomic_t* written)
{
    writtenFlag = written;
}

OutputClaim claimOutput(const std::string& path)
{
    OutputClaim claim;
    claim.path = path;
    struct stat before
    {
    };
    claim.created = ::stat(path.c_str(), &before) != 0 && errno == ENOENT;
    // Without blocking: a FIFO nobody reads would hold the open for ever. Nothing is truncated
    // before the file is known to be a regular one, and the input to be readable.
    claim.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat status
    {
    };
    if (claim.fd < 0 || ::fstat(claim.fd, &status) != 0) {
        claim.error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        claim.error = -1;
    } else {
        const int flags = ::fcntl(claim.fd, F_GETFL);
        if (flags < 0 || ::fcntl(claim.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            claim.error = errno;
    }
    if (claim.error) {
        if (claim.fd >= 0)
            ::close(claim.fd);
        claim.fd = -1;
        return claim;
    }
    // Through a link, the file written is the link's target: that is what a failure removes.
    claim.target = path;
    if (char* target = ::realpath(path.c_str(), nullptr)) {
        claim.target = target;
        std::free(target);
    }
    claim.device = status.st_dev;
    claim.inode = status.st_ino;
    return claim;
}

OutputFile::~OutputFile()
{
    if (!finished_)
        discard();
    else
        close();
}

bool OutputFile::open(const std::string& path, std::string& reason, OutputClaim* claim)
{
    const auto refuse = [&](const char* why) {
        reason = "Can't write '" + echoed(path) + "': " + why + ".";
        close();
        return false;
    };
    OutputClaim own;
    if (!claim || claim->path != path) {
        own = claimOutput(path);
        claim = &own;
    }
    fd_ = claim->fd;
    claim->fd = -1;
    if (claim->error)
        return refuse(claim->error < 0 ? "not a regular file" : std::strerror(claim->error));
    if (::ftruncate(fd_, 0) != 0)
        return refuse(std::strerror(errno));
    path_ = claim->target;
    removable_ = true;
    if (writtenFlag)
        *writtenFlag = 1;
    device_ = claim->device;
    inode_ = claim->inode;
    if (path_.size() < sizeof crashPath) {
        std::memcpy(crashPath, path_.c_str(), path_.size() + 1);
        crashDevice = device_;
        crashInode = inode_;
        crashRemovable.store(true, std::memory_order_release);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    if (buffer)
        io_ = avio_alloc_context(buffer, BufferSize, 1, this, nullptr, write, seek);
    if (!io_) {
        av_free(buffer);
        return refuse("out of memory");
    }
    // The MP3 writer goes back to the start to fill in its Info header.
    io_->seekable = AVIO_SEEKABLE_NORMAL;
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
    if (::close(fd_) != 0 && status >= 0)
        status = AVERROR(errno);
    fd_ = -1;
    if (status >= 0) {
        finished_ = true;
        crashRemovable = false;
    }
    return status;
}

void OutputFile::discard()
{
    crashRemovable = false;
    close();
    if (removable_ && stillOurs(path_.c_str(), device_, inode_))
        ::unlink(path_.c_str());
    removable_ = false;
}

void OutputFile::close()
{
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int OutputFile::write(void* opaque, std::uint8_t* data, int size)
{
    const auto& self = *static_cast<OutputFile*>(opaque);
    const int error = writeAll(self.fd_, data, static_cast<std::size_t>(size));
    return error ? AVERROR(error) : size;
}

std::int64_t OutputFile::seek(void* opaque, std::int64_t offset, int whence)
{
    auto& self = *static_cast<OutputFile*>(opaque);
    if (whence & AVSEEK_SIZE)
        return sizeOfOpenFile(self.fd_);
    const off_t at = ::lseek(self.fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}
