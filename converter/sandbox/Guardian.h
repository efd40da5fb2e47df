#pragma once

#include "converter/output/OutputFile.h"
#include "converter/sandbox/Confinement.h"

#include <functional>
#include <string>
#include <vector>

// Runs `run` confined in a child process; this process, which runs no FFmpeg code, waits for
// it, passes the signals it receives on (and kills a child that has not ended 2 s after one),
// removes the output when the child fails or dies, and ends as the child did: with its exit
// code, or of its signal. The child keeps the descriptors `kept` and the output's. Where no
// child can be made, or the child cannot be confined, the run fails with its reason and
// leaves no file: it never runs unconfined. Returns only in the child. `output` is none for a
// probe, which has no file to remove and is only confined, in this process. `run` is told
// which confinement is in force, for the run's report.
int runGuarded(const std::vector<int>& kept, OutputClaim* output,
               const std::function<int(const Confinement&)>& run);
