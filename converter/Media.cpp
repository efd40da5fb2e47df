#include "Media.h"

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

InputPtr openInput(const std::string& path, std::string& reason)
{
    AVFormatContext* context = nullptr;
    // "file:" keeps a path that looks like another protocol ("http:...", "pipe:1") a path.
    const std::string url = "file:" + path;
    if (const int error = avformat_open_input(&context, url.c_str(), nullptr, nullptr); error < 0) {
        reason = "Can't open '" + path + "': " + errorText(error) + ".";
        return nullptr;
    }
    InputPtr input(context);
    if (const int error = avformat_find_stream_info(context, nullptr); error < 0) {
        reason = "Can't read the streams of '" + path + "': " + errorText(error) + ".";
        return nullptr;
    }
    return input;
}
