#pragma once

#include "runner/ConverterContract.h"

#include <QProcess>
#include <QStringDecoder>

#include <memory>

// One run of the converter: started from its program and argument list (no shell), with
// standard output and error in one pipe and standard input an open pipe that nothing writes.
// The object outlives the run, so that its end and its last output can still be seen.
class ConverterProcess
{
public:
    ConverterProcess();
    ~ConverterProcess();
    ConverterProcess(const ConverterProcess&) = delete;
    ConverterProcess& operator=(const ConverterProcess&) = delete;

    // False when the program could not be started.
    bool start(const ConverterCommand& command);
    bool isRunning() const;
    // How the run ended, for the log: "exit code N", "killed" or "running".
    QString endText() const;
    // What the converter reported on a pipe of its own beside its output (its confinement,
    // how its segments joined), its lines joined by "; "; empty when it said nothing (yet).
    // For the log.
    QString report();
    qint64 processId() const { return processId_; }

    // Ends a run that is still going and reaps it; nothing is reported. It is killed outright
    // (SIGKILL), with no chance to remove what it wrote: a conversion run ended so leaves its
    // partial MP3 in place. That is what closing the window during a conversion does: the
    // user chose to stop the job there, and keeps what was converted so far.
    void terminate();
    // Ends a run that is still going and reaps it, leaving no partial output: SIGTERM, on
    // which the converter removes the file it was writing; SIGKILL if it has not ended after
    // a while.
    void endLeavingNoOutput();
    // Gives the pipes back once the ended run's output has been drained.
    void close();

    // The read end of the merged output.
    QIODevice* output() { return process_.get(); }
    // Decodes the run's output across reads, so a character split between two is kept whole.
    QStringDecoder& decoder() { return decoder_; }

private:
    std::unique_ptr<QProcess> process_;
    QStringDecoder decoder_;
    qint64 processId_ = 0;
    int reportPipe_ = -1;
    QByteArray report_;
};

// What is waiting in the pipe, read in chunks of chunkSize without waiting for more; each
// chunk's text ends at its first zero byte.
QString readWaitingOutput(QIODevice& pipe, quint32 chunkSize, QStringDecoder& decoder);
