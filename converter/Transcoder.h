#pragma once

#include "converter/Options.h"
#include "converter/media/Media.h"
#include "converter/output/OutputFile.h"
#include "shared/RegionalFormat.h"

#include <string>

// Writes the input's best audio stream as a constant-bit-rate MP3 with an Info header and the
// input's tags, printing progress lines. 0 on success; else a reason, 1, and no output file.
// `refused` is refusedOutput()'s answer, asked before anything was claimed and before the run
// confined itself: when it is not empty, the run fails with it once the input has opened. The
// output is the file `claim` holds when it is the one for the output's path.
int transcode(const ConverterOptions& options, InputFile& file,
              const RegionalSeparators& separators, OutputClaim* claim, const std::string& refused);

// Why the output may not be written, when it exists: it may not be overwritten, or it is the
// input. Empty when it may. Asked once, before the output is claimed (which creates it).
std::string refusedOutput(const ConverterOptions& options);
