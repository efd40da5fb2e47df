#pragma once

#include <cstdint>
#include <map>
#include <string>

// What a player would find in a media file: its first audio stream, decoded to the end.
struct DecodedAudio
{
    std::string error; // empty when the file opened and its audio decoded
    std::string format;
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    std::int64_t bitRate = 0;
    std::int64_t samples = 0; // decoded, after the encoder's delay and padding are removed
    std::map<std::string, std::string> tags;

    double seconds() const { return sampleRate ? double(samples) / sampleRate : 0; }
};

DecodedAudio decodeAudio(const std::string& path);
