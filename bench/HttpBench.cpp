// http_bench: the download benchmarks' two sides.
//   http_bench serve BYTES         serves BYTES at /big on 127.0.0.1; prints the port, then
//                                  serves until its standard input closes
//   http_bench serve-broken BYTES  the same, with ranges, but a download from byte 0 breaks
//                                  at 25 %, and its resumes at 50 % and 75 %
//   http_bench site FLV            serves a watch page at /watch?v=benchvideo01 and FLV at
//                                  /get_video; prints the port, serves until stdin closes
//   http_bench download URL OUT    GETs URL into OUT through the window's client with the
//                                  window's handlers (offscreen); prints seconds and peak KiB
// A page job of the site through the window is window_bench's.

#include "tests/support/JobStateView.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScriptedDialogs.h"
#include "ui/OzmiraForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

void serveUntilStdinCloses(LoopbackServer& server)
{
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

void serve(std::int64_t bytes)
{
    LoopbackServer server([bytes](const ReceivedRequest&) {
        Reply reply;
        reply.patternBytes = bytes;
        return reply;
    });
    serveUntilStdinCloses(server);
}

void serveBroken(std::int64_t bytes)
{
    LoopbackServer server([bytes](const ReceivedRequest& request) {
        Reply reply;
        reply.header("ETag", "\"big\"").header("Accept-Ranges", "bytes");
        const QByteArray range = request.header("Range");
        const std::int64_t from =
            range.startsWith("bytes=") && request.header("If-Range") == "\"big\""
                ? range.mid(6, range.indexOf('-') - 6).toLongLong()
                : 0;
        if (from > 0) {
            reply.status = 206;
            reply.header("Content-Range", "bytes " + QByteArray::number(from) + '-' +
                                              QByteArray::number(bytes - 1) + '/' +
                                              QByteArray::number(bytes));
        }
        reply.patternBytes = bytes - from;
        reply.patternFrom = from;
        // Each try gets a quarter further than the one before, the last one to the end.
        const std::int64_t quarter = bytes / 4;
        if (from < 3 * quarter) {
            reply.stallAfter = (from / quarter + 1) * quarter - from;
            reply.cut = Reply::Cut::Close;
        }
        return reply;
    });
    serveUntilStdinCloses(server);
}

int serveSite(const char* flv)
{
    QFile file(QString::fromLocal8Bit(flv));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray video = file.readAll();
    LoopbackServer server([&video](const ReceivedRequest& request) {
        Reply reply;
        if (request.target.startsWith("/watch"))
            reply.body = "<script>var a = {\"video_id\": \"benchvideo01\", "
                         "\"t\": \"benchtoken0123456789\", \"x\": 1};</script>\n";
        else
            reply.body = video;
        return reply;
    });
    serveUntilStdinCloses(server);
    return 0;
}

void download(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ScriptedDialogs dialogs;
    TOzmiraForm form(dialogs);
    form.show();
    const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QElapsedTimer clock;
    clock.start();
    JobStateView::download(form, QString::fromLocal8Bit(argv[2]), fd);
    const double seconds = clock.nsecsElapsed() / 1e9;
    ::close(fd);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %ld\n", seconds, usage.ru_maxrss);
}

} // namespace

int main(int argc, char* argv[])
{
    const QByteArray mode = argc >= 3 ? argv[1] : "";
    if (mode == "serve")
        serve(QByteArray(argv[2]).toLongLong());
    else if (mode == "serve-broken")
        serveBroken(QByteArray(argv[2]).toLongLong());
    else if (mode == "site")
        return serveSite(argv[2]);
    else if (mode == "download" && argc == 4)
        download(argc, argv);
    else {
        std::fprintf(stderr, "usage: see the head of HttpBench.cpp\n");
        return 2;
    }
    return 0;
}
