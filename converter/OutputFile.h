#pragma once

extern "C" {
#include <libavformat/avio.h>
}

#include <string>

#include <sys/types.h>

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

    // Creates or truncates the file; false with `reason` set when it cannot.
    bool open(const std::string& path, std::string& reason);
    AVIOContext* io() { return io_; }
    // The first write error so far, 0 while there is none.
    int error() const;
    // Flushes and closes; a negative error code when the file is not whole.
    int finish();
    // Closes and removes what this run wrote, if it may.
    void discard();

    // Makes every signal that ends the run remove its output before the process dies.
    static void removeOnCrash();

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
