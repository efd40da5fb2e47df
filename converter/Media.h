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

// The input opened and its streams probed; on failure `reason` says why.
InputPtr openInput(const std::string& path, std::string& reason);
// The same over a reader of the caller's own, which must outlive the input.
InputPtr openInputFrom(AVIOContext& io, std::string& reason);

// Text from the input or the user (a path, a tag) as the converter prints it: the markers
// that the program reads in the converter's output ("Duration:", "time=") are broken up, so
// such text can never pose as the converter's own figures; control characters become "\xNN",
// so that it never breaks a line.
std::string echoed(std::string text);
