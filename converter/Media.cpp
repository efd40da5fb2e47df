#include "converter/Media.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include <sys/stat.h>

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
    if (io) {
        context->pb = io;
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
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

InputPtr openInput(const std::string& path, std::string& reason)
{
    // Only a regular file: opening a FIFO without a writer, or a terminal, would wait for ever.
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0) {
        reason = "Can't open '" + echoed(path) + "': " + std::strerror(errno) + ".";
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "Can't open '" + echoed(path) + "': not a regular file.";
        return nullptr;
    }
    // "file:" keeps a path that looks like another protocol ("http:...", "pipe:1") a path.
    return openStreams(nullptr, "file:" + path, echoed(path), reason);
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
        if (code >= 32 && code != 127) {
            escaped += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", code);
        escaped += escape;
    }
    text = std::move(escaped);
    for (const std::string_view marker :
         {std::string_view("Duration:"), std::string_view("time=")}) {
        // A blank before the marker's last character: "Duration :", "time =".
        for (std::size_t at = text.find(marker); at != std::string::npos;
             at = text.find(marker, at + marker.size() + 1))
            text.insert(at + marker.size() - 1, 1, ' ');
    }
    return text;
}
