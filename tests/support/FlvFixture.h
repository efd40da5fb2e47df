#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

// Writes FLV files with libavformat, for the tests and the benchmarks.

enum class FixtureAudio { None, Mp3, Aac, Nellymoser, Adpcm, Pcm, Speex };

// What the audio plays: a steady tone, programmeSample's mix or clickSample's clicks.
enum class FixtureSignal { Tone, Programme, Clicks };

struct FlvFixtureOptions
{
    FixtureAudio audio = FixtureAudio::Mp3;
    bool video = false;
    double seconds = 3;
    int sampleRate = 0;      // 0: the codec's usual FLV rate
    int channels = 0;        // 0: the codec's usual channel count
    int samplesPerFrame = 0; // for codecs of any frame size (PCM); 0: 1,024
    FixtureSignal signal = FixtureSignal::Tone;
    std::map<std::string, std::string> metadata;
};

inline FlvFixtureOptions flvOf(FixtureAudio audio, bool video, double seconds)
{
    FlvFixtureOptions options;
    options.audio = audio;
    options.video = video;
    options.seconds = seconds;
    return options;
}

// A demanding 10-second cycle for an MP3 encoder, as a function of time: three seconds of a
// chord, two of noise bursts, two of sharp attacks, one of silence and two of a sweep; the
// channels differ. Full scale is +-1.
float programmeSample(double seconds, int channel);

// Castanets at their densest: a click every 11 ms, a 3 kHz burst that dies within a
// millisecond, louder every fourth; the channels differ.
float clickSample(double seconds, int channel);

// Empty when written, else why not.
std::string writeFlv(const std::string& path, const FlvFixtureOptions& options);

// Each audio kind under its short name ("mp3", "aac", ..., "none").
inline constexpr std::pair<const char*, FixtureAudio> FixtureAudioNames[] = {
    {"mp3", FixtureAudio::Mp3},
    {"aac", FixtureAudio::Aac},
    {"nellymoser", FixtureAudio::Nellymoser},
    {"adpcm", FixtureAudio::Adpcm},
    {"pcm", FixtureAudio::Pcm},
    {"speex", FixtureAudio::Speex},
    {"none", FixtureAudio::None}};

// The encoder used for an audio kind, for skipping a kind this libavcodec cannot write.
const char* encoderNameOf(FixtureAudio audio);
bool canEncode(FixtureAudio audio);

// An FLV written byte by byte: one audio tag of 8-bit PCM, 5,512 Hz, mono, holding `samples`
// samples of a tone (at most 16,777,214, what one tag can hold), and nothing else.
inline constexpr int OneTagMostSamples = 0xFFFFFF - 1;
std::string writeOneTagPcmFlv(const std::string& path, int samples);

// Cuts a file to its first `bytes`.
bool truncateFile(const std::string& path, std::uint64_t bytes);
// A file of pseudo-random bytes, the same for the same seed.
bool writeRandomFile(const std::string& path, std::uint64_t bytes, std::uint32_t seed);
// Overwrites about one byte in `every` from `offset` to the end with a pseudo-random one, the
// same bytes for the same seed: damage spread over many packets.
bool scatterDamage(const std::string& path, std::uint64_t offset, std::uint32_t every,
                   std::uint32_t seed);
// Overwrites `count` bytes from `offset` with pseudo-random ones.
bool damageFile(const std::string& path, std::uint64_t offset, std::uint64_t count);
