#pragma once

#include "converter/OutputFile.h"

#include <functional>
#include <string>

// Runs `run` confined in a child process; this process, which runs no FFmpeg code, waits for
// it, passes the signals it receives on, removes the output when the child fails or dies, and
// ends as the child did: with its exit code, or of its signal. Where no child can be made,
// `run` runs here, confined by seccomp only: under Landlock no one could remove a failed run's
// file. Returns only in the child, or in that case. `output` is none for a probe, which has no
// file to remove and is only confined.
int runGuarded(const std::string& input, OutputClaim* output, const std::function<int()>& run);
