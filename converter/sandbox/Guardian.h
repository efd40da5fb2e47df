#pragma once

#include "converter/output/OutputFile.h"
#include "converter/sandbox/Confinement.h"

#include <functional>

// Runs `run` confined in a child process; this process, which runs no FFmpeg code, waits for
// it, passes the signals it receives on (and kills a child that has not ended 2 s after one),
// forwards what the child writes to its standard output and error and to the report (as text
// only: control characters but tab and newline dropped, each line bounded), sets the output's
// size limit once when the child asks, removes the output when the child fails or dies, and
// ends as the child did: with its exit code, or of its signal (one of another architecture's
// system calls, which the filter ends the child for, is a failed run with its reason). The
// child holds no descriptor of the caller's but the input and the output: its standard input
// is /dev/null, its standard output, error and report are pipes to this process. Where no
// child can be made, or the child cannot be confined, the run fails with its reason and leaves
// no file: it never runs unconfined. Returns only in the child. `output` is none for a probe,
// which has no file to remove. `run` is told which confinement is in force, for the run's
// report, and the descriptors it holds.
int runGuarded(const RunDescriptors& given, OutputClaim* output, const RunLimits& limits,
               const std::function<int(const Confinement&, const RunDescriptors&)>& run);
