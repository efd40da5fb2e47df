#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <csignal>
#include <string>
#include <vector>

#include <sys/types.h>

// The output's file, opened before the run confines itself (a confined run can create
// nothing) and not yet truncated, so that a run that fails before it writes leaves a file
// that was there as it was.
struct OutputClaim
{
    std::string path;   // as the command line gave it
    std::string target; // the file written: a link's target
    int fd = -1;        // or -1, with `error` set: an errno value, or -1 for "not a regular file"
    int error = 0;
    bool created = false; // by this run
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens or creates the output's file as the run will write it.
OutputClaim claimOutput(const std::string& path);

// True while `path` still names the regular file of that device and inode: only then is a
// failed run's output removed. Safe in a signal handler.
bool stillOurs(const char* path, dev_t device, ino_t inode);

// The MP3 being written, as libavformat's I/O context over a descriptor of our own. Only a
// regular file (a new one, or one a link leads to) is written; this run created or truncated
// it, so a failed run removes it, while the path (or the link's target) still names it. A
// crash or a request to stop (a signal) removes it too, so no partial file can look finished;
// a kill cannot be caught and leaves it.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates or truncates the file, or the one claimed for it; false with `reason` set when
    // it cannot.
    bool open(const std::string& path, std::string& reason, OutputClaim* claim = nullptr);
    AVIOContext* io() { return io_; }
    // The first write error so far, 0 while there is none.
    int error() const;
    // Flushes and closes; a negative error code when the file is not whole.
    int finish();
    // Closes and removes what this run wrote, if it may.
    void discard();

    // Makes each of `endingSignals`, those that end the run, remove its output before the
    // process dies.
    static void removeOnCrash(const std::vector<int>& endingSignals);
    // Where the run sets a flag once it has truncated its file: a process that watches the
    // run removes the file of a failed run only then, or when the run created it.
    static void reportWrittenTo(volatile std::sig_atomic_t* written);

private:
    static int write(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    void close();

    std::string path_;
    int fd_ = -1;
    AVIOContext* io_ = nullptr;
    bool removable_ = false;
    bool finished_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};
