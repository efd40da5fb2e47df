/*
 * Opens the input for FFmpeg and formats the one-line reasons the converter prints. InputFile
 * opens a regular file by path and gives FFmpeg an AVIO reader over its descriptor, whose read and
 * seek callbacks reach the descriptor through the opaque pointer. openInput probes the streams
 * through that reader, and openInputFrom does the same over a caller's reader. fail and errorText
 * build the reason line and exit code, and echoed makes input or user text safe to place inside
 * such a line.
 */
#include "converter/media/Media.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int fail(const std::string& reason)
{
    std::printf("%s\n", reason.c_str());
    std::fflush(stdout);
    return 1;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

namespace {

InputPtr openStreams(AVIOContext* io, const std::string& url, const std::string& name,
                     std::string& reason)
{
    AVFormatContext* context = avformat_alloc_context();
    if (!context)
        throw std::bad_alloc();
    // The custom-IO flag tells libavformat the reader is not its own, so avformat_close_input
    // leaves it for InputFile or the caller to free.
    if (io) {
        context->pb = io;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // On failure avformat_open_input frees the context itself, so it is wrapped only after
    // success; from there InputPtr closes it on every return.
    if (const int error = avformat_open_input(&context, url.c_str(), nullptr, nullptr); error < 0) {
        reason = "Can't open '" + name + "': " + errorText(error) + ".";
        return nullptr;
    }
    InputPtr input(context);
    if (const int error = avformat_find_stream_info(context, nullptr); error < 0) {
        reason = "Can't read the streams of '" + name + "': " + errorText(error) + ".";
        return nullptr;
    }
    return input;
}

} // namespace

InputFile::~InputFile()
{
    // The buffer is freed through the context, since FFmpeg may have replaced the one allocated in
    // open.
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

bool InputFile::open(const std::string& path, std::string& reason)
{
    path_ = path;
    const auto refuse = [&](const char* why) {
        reason = "Can't open '" + echoed(path) + "': " + why + ".";
        return false;
    };
    // Only a regular file: opening a FIFO without a writer, or a terminal, would wait for ever.
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return refuse(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return refuse("not a regular file");
    // O_NONBLOCK only keeps the open from waiting if the path became a FIFO after the stat; it is
    // cleared below so reads block as usual.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        return refuse(std::strerror(errno));
    // What was opened may have been swapped for another kind of file since.
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
        return refuse("not a regular file");
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return refuse(std::strerror(errno));
    constexpr int BufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    if (buffer)
        io_ = avio_alloc_context(buffer, BufferSize, 0, this, read, nullptr, seek);
    // A buffer allocated without its context is freed here (av_free of null does nothing), and fd_
    // stays set for the destructor to close.
    if (!io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_->seekable = AVIO_SEEKABLE_NORMAL;
    return true;
}

int InputFile::read(void* opaque, std::uint8_t* data, int size)
{
    const auto& self = *static_cast<InputFile*>(opaque);
    for (;;) {
        // A read cut short by a signal is retried; zero bytes means end of file, which FFmpeg
        // expects as AVERROR_EOF rather than 0.
        const ssize_t got = ::read(self.fd_, data, static_cast<std::size_t>(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return AVERROR(errno);
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }
}

std::int64_t InputFile::seek(void* opaque, std::int64_t offset, int whence)
{
    const auto& self = *static_cast<InputFile*>(opaque);
    // AVSEEK_SIZE asks for the size rather than a move, and AVSEEK_FORCE is a flag lseek does not
    // take, so it is masked off.
    if (whence & AVSEEK_SIZE)
        return sizeOfOpenFile(self.fd_);
    const off_t at = ::lseek(self.fd_, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

std::int64_t sizeOfOpenFile(int fd)
{
    // Example: at position 100 of a 5000-byte file, the second seek gives 5000 and the third
    // restores 100; a failed first seek skips both and reports its errno.
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = here < 0 ? here : ::lseek(fd, 0, SEEK_END);
    if (end < 0 || ::lseek(fd, here, SEEK_SET) != here)
        return AVERROR(errno);
    return end;
}

InputPtr openInput(InputFile& file, std::string& reason)
{
    // The name tells the demuxers the file's extension, as it would for a file they opened;
    // "file:" keeps a path that looks like another protocol ("http:...", "pipe:1") a path.
    return openStreams(file.io(), "file:" + file.path(), echoed(file.path()), reason);
}

InputPtr openInputFrom(AVIOContext& io, std::string& reason)
{
    return openStreams(&io, {}, "the input", reason);
}

std::string echoed(std::string text)
{
    // Control characters are written as escapes, so that a reason stays one line.
    std::string escaped;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // Bytes from 128 up pass unchanged, so UTF-8 stays readable; a tab becomes \x09.
        if (code >= 32 && code != 127) {
            escaped += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", code);
        escaped += escape;
    }
    text = std::move(escaped);
    // Escaping runs first, so no escape can form a marker; each search resumes just past the
    // lengthened marker, as "time=5" becomes "time =5".
    for (const std::string_view marker :
         {std::string_view("Duration:"), std::string_view("time=")}) {
        // A blank before the marker's last character: "Duration :", "time =".
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + marker.size() + 1))
            text.insert(at + marker.size() - 1, 1, ' ');
    }
    return text;
}
