// The converter: probes a video file, or writes its audio as an MP3.

#include "converter/Options.h"
#include "converter/Probe.h"
#include "converter/Report.h"
#include "converter/Transcoder.h"
#include "converter/media/Media.h"
#include "converter/output/OutputFile.h"
#include "converter/sandbox/EndingSignals.h"
#include "converter/sandbox/Guardian.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

extern char** environ;

namespace {

// The environment that the run keeps: the report's descriptor, taken already, and the locale's
// variables, for the regional separators. The rest (a proxy's password, a token) could end up
// in what the run writes, and a decoder taken over could read it.
bool keptInTheEnvironment(const std::string& name)
{
    if (name == "LANG" || name == "LANGUAGE" || name == "LOCPATH" || name.rfind("LC_", 0) == 0)
        return true;
#ifdef OZMIRA_SANITIZED
    // A sanitizer's options name the files that it reads once confined.
    if (name.size() > 11 && name.compare(name.size() - 11, 11, "SAN_OPTIONS") == 0)
        return true;
#endif
    return false;
}

// The rest is cleared, its text too: clearing the list alone would leave it in memory for a
// decoder taken over to find.
void keepOnlyTheRunsEnvironment()
{
    std::vector<std::string> kept;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const auto nameSize = static_cast<std::size_t>(equals ? equals - *entry : 0);
        if (equals && keptInTheEnvironment(std::string(*entry, nameSize)))
            kept.emplace_back(*entry);
        ::explicit_bzero(*entry, std::strlen(*entry));
    }
    ::clearenv();
    for (const std::string& entry : kept) {
        const std::size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before any file is opened: a closed descriptor's number would be taken by one.
    takeReportDescriptor();
    keepOnlyTheRunsEnvironment();
    OutputFile::removeOnCrash(endingSignals());
    // One heap for every thread unless the run says otherwise: a heap per thread would claim
    // 64 MiB of address space each, and under a limit of it LAME, which does not check every
    // allocation, would be the first to meet the limit, midway, and crash instead of failing.
    mallopt(M_ARENA_MAX, 1);
#ifndef OZMIRA_SANITIZED
    // LAME writes its complaints (an allocation that failed) straight to standard error, which
    // the reader takes together with our output; the one line of reason says it in our words.
    // Where standard error was closed at start, /dev/null takes its number and stays there, so
    // that no file opened later (the input, the output) can become standard error.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0 && null != STDERR_FILENO) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
#endif
    // Whatever goes wrong, the contract holds: one line of reason, a non-zero exit, and no
    // output file (the output's owner has removed it while the exception unwound).
    try {
        // The libraries' own chatter would bury the lines the program reads; reasons are ours.
        av_log_set_level(AV_LOG_QUIET);
        const auto parsed = parseOptions(argc, argv);
        if (const auto* reason = std::get_if<std::string>(&parsed))
            return fail(*reason);
        const auto& options = std::get<ConverterOptions>(parsed);
        // The numeric locale stays "C": only the separators come from the user's settings.
        const RegionalSeparators separators = userRegionalSeparators();
        // Every file is opened now, while the run may still open one; it confines itself before
        // the input reaches FFmpeg's code, and keeps only these descriptors and the output's.
        InputFile input;
        if (std::string reason; !input.open(options.input, reason))
            return fail(reason);
        RunDescriptors descriptors;
        descriptors.input = input.fd();
        descriptors.report = reportDescriptor();
        if (!options.output)
            return runGuarded(descriptors, nullptr, {addressSpaceFor(0), threadsFor(0), false},
                              [&](const Confinement& confinement, const RunDescriptors&) {
                                  reportLine(confinement.description());
                                  return probe(input, separators);
                              });
        // The output is claimed now, while a file can still be made. Whether it may be written
        // is decided here, once, as the claim makes a new output exist. One it may not write is
        // left alone: the run refuses it with its reason, in its turn.
        const std::string refused = refusedOutput(options);
        OutputClaim claim;
        if (refused.empty())
            claim = claimOutput(*options.output);
        const int encoders = encodersFor(options);
        const RunLimits limits{addressSpaceFor(encoders), threadsFor(encoders), true,
                               arenasFor(encoders)};
        return runGuarded(descriptors, &claim, limits,
                          [&](const Confinement& confinement, const RunDescriptors& held) {
                              reportLine(confinement.description());
                              const auto limitOutput = [&held](std::uint64_t bytes) {
                                  return limitOutputTo(held, bytes);
                              };
                              return transcode(options, input, separators, &claim, refused,
                                               encoders, limitOutput);
                          });
    } catch (const std::bad_alloc&) {
        return fail("Out of memory.");
    } catch (const std::exception& error) {
        return fail(std::string("Failed: ") + error.what());
    } catch (...) {
        return fail("Failed for an unknown reason.");
    }
}
