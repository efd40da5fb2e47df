#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <string>

// Owners for FFmpeg's objects, each freed with its own function.
struct InputCloser
{
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerFreer
{
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerFreer>;

// FFmpeg's text for an error code.
std::string errorText(int code);

// Prints the one-line reason of a failed run; gives the run's exit code, 1.
int fail(const std::string& reason);

// The size of an open file, or a negative error code, found without a stat (a confined run may
// stat nothing): where a seek to its end goes; the position stays where it was.
std::int64_t sizeOfOpenFile(int fd);

// The input's file, opened before the run confines itself (a confined run opens nothing), and
// read by FFmpeg through a reader over its descriptor.
class InputFile
{
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens a regular file for reading; false with `reason` set when it cannot.
    bool open(const std::string& path, std::string& reason);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    AVIOContext* io() { return io_; }

private:
    static int read(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

    std::string path_;
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
};

// The input's streams probed; on failure `reason` says why. `file` must outlive the result.
InputPtr openInput(InputFile& file, std::string& reason);
// The same over a reader of the caller's own, which must outlive the input.
InputPtr openInputFrom(AVIOContext& io, std::string& reason);

// Text from the input or the user (a path, a tag) as the converter prints it: the markers
// that the program reads in the converter's output ("Duration:", "time=") are broken up, so
// such text can never pose as the converter's own figures; control characters become "\xNN",
// so that it never breaks a line.
std::string echoed(std::string text);
