// http_bench: the download benchmarks' two sides.
//   http_bench serve BYTES         serves BYTES at /big on 127.0.0.1; prints the port, then
//                                  serves until its standard input closes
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

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: see the head of HttpBench.cpp\n");
        return 2;
    }
    const QByteArray mode = argv[1];
    if (mode == "serve") {
        const std::int64_t bytes = QByteArray(argv[2]).toLongLong();
        LoopbackServer server([bytes](const ReceivedRequest&) {
            Reply reply;
            reply.patternBytes = bytes;
            return reply;
        });
        serveUntilStdinCloses(server);
        return 0;
    }
    if (mode == "site") {
        QFile file(QString::fromLocal8Bit(argv[2]));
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

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ScriptedDialogs dialogs;
    if (mode == "download" && argc == 4) {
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
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of HttpBench.cpp\n");
    return 2;
}
