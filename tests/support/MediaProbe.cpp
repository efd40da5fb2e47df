/*
 * Opens a media file with libavformat, picks its best audio stream and copies that stream's codec,
 * sample rate, channels, bit rate and the container's tags into a DecodedAudio. It then decodes
 * every packet of that stream to count samples. A failure at any step is reported in `error`, and
 * the fields filled before it are kept.
 */
#include "tests/support/MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

DecodedAudio decodeAudio(const std::string& path)
{
    DecodedAudio result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        result.error = "can't open " + path;
        return result;
    }
    AVCodecContext* codec = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* decoder = nullptr;
    // Stream info is probed first so that av_find_best_stream sees the codec parameters. A failed
    // probe gives index -1, reported as "no audio stream".
    const int index = avformat_find_stream_info(format, nullptr) < 0
                          ? -1
                          : av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) {
        result.error = "no audio stream";
    } else {
        result.format = format->iformat->name;
        const AVDictionaryEntry* entry = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so all container-level tags
        // are copied.
        while ((entry = av_dict_get(format->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
            result.tags[entry->key] = entry->value;
        const AVCodecParameters* parameters = format->streams[index]->codecpar;
        result.codec = avcodec_get_name(parameters->codec_id);
        result.sampleRate = parameters->sample_rate;
        result.channels = parameters->ch_layout.nb_channels;
        result.bitRate = parameters->bit_rate;
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, parameters);
        if (avcodec_open2(codec, decoder, nullptr) < 0) {
            result.error = "can't open the decoder";
        } else {
            // Drains every frame the decoder has ready, since one packet can give several frames
            // or none.
            const auto receive = [&] {
                while (avcodec_receive_frame(codec, frame) >= 0) {
                    result.samples += frame->nb_samples;
                    av_frame_unref(frame);
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(codec, packet) >= 0)
                    receive();
                av_packet_unref(packet);
            }
            // A null packet puts the decoder in drain mode, so frames it still holds are counted
            // too.
            avcodec_send_packet(codec, nullptr);
            receive();
            if (result.samples == 0)
                result.error = "no audio decoded";
        }
    }
    // Reached on each path once the input has opened.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return result;
}
