#pragma once

#include "converter/mp3/FrameJoin.h"

#include <cstdint>
#include <optional>
#include <string_view>

// LAME fills the bits of the audio data area that no frame's audio takes (the stuffing) with
// its name and version and then with a bit that flips at each bit it writes, all through the
// stream. That one bit is a state in which two encoders that have come to write the same audio
// can stay apart for good: each then writes the other's stuffing with every flipping bit
// flipped. Flipping those bits in one encoder's frames makes them the other one's.

// The version LAME writes into its stuffing ("3.100").
std::string_view lameVersion();

// Flips the flipping bits of the stuffing that follows the audio of frames [gapsFrom, gapsTo),
// where it lies in frames from `bytesFrom` on. The stuffing after frame j ends where frame
// j+1's audio begins, or, after the run's last frame, at the end of its bytes; one that begins
// before the run's first byte is left alone. False, and the run left as it was, where some of
// that stuffing is not what LAME writes.
bool flipStuffing(FrameRun& run, std::int64_t bytesFrom, std::int64_t gapsFrom, std::int64_t gapsTo,
                  std::string_view version = lameVersion());

// findIdentity, with the later run's stuffing flipped: the first frame from which the later
// run is the earlier one but for the flipping bit. Nothing when there is none.
std::optional<std::int64_t> findFlippedIdentity(const FrameRun& earlier, const FrameRun& later,
                                                std::int64_t from, std::int64_t to);
