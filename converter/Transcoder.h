#pragma once

#include "converter/Options.h"
#include "converter/media/Media.h"
#include "converter/output/OutputFile.h"
#include "shared/RegionalFormat.h"

#include <cstdint>
#include <functional>
#include <string>

// Writes the input's best audio stream as a constant-bit-rate MP3 with an Info header and the
// input's tags, printing progress lines. 0 on success; else a reason, 1, and no output file.
// `refused` is refusedOutput()'s answer, asked before anything was claimed and before the run
// confined itself: when it is not empty, the run fails with it once the input has opened. The
// output is the file `claim` holds when it is the one for the output's path. It encodes on
// `encoders` threads, and once the input has opened asks `limitOutput` to let the output grow
// to what its audio can make, before it writes a byte.
int transcode(const ConverterOptions& options, InputFile& file,
              const RegionalSeparators& separators, OutputClaim* claim, const std::string& refused,
              int encoders, const std::function<bool(std::uint64_t)>& limitOutput);

// How many encoders a run has: as many as the command line says, or one per core.
int encodersFor(const ConverterOptions& options);

// Why the output may not be written, when it exists: it may not be overwritten, or it is the
// input. Empty when it may. Asked once, before the output is claimed (which creates it).
std::string refusedOutput(const ConverterOptions& options);
