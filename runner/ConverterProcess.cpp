#include "runner/ConverterProcess.h"

#include "core/Log.h"

#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

ConverterProcess::ConverterProcess()
    : process_(std::make_unique<QProcess>()), decoder_(QStringConverter::System)
{
    process_->setProcessChannelMode(QProcess::MergedChannels);
}

// The descriptor the converter is told to write its report to.
constexpr int ReportDescriptor = 3;

namespace {

// What the converter is given of the program's environment: the locale's variables alone, for
// its regional separators. The rest (a proxy's password, a token) could end up in what a run
// writes, and a decoder taken over could read it.
QProcessEnvironment converterEnvironment()
{
    const QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment kept;
    for (const QString& name : all.keys()) {
        bool keep = name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE") ||
                    name == QLatin1String("LOCPATH") || name.startsWith(QLatin1String("LC_"));
#ifdef OZMIRA_SANITIZED
        // A sanitized converter's runtime takes its options (its suppressions) from there.
        keep = keep || name.endsWith(QLatin1String("SAN_OPTIONS"));
#endif
        if (keep)
            kept.insert(name, all.value(name));
    }
    return kept;
}

} // namespace

ConverterProcess::~ConverterProcess()
{
    if (reportPipe_ >= 0)
        ::close(reportPipe_);
    terminate();
    // QProcess would wait for the unreaped process once more, for up to 30 s; let it go.
    if (isRunning())
        static_cast<void>(process_.release());
}

bool ConverterProcess::start(const ConverterCommand& command)
{
    process_->setProgram(command.program);
    process_->setArguments(command.arguments);
    // The run ends with the program: a converter left behind by a crashed or killed window
    // would go on writing, then die at its next line with a cut-short MP3. SIGTERM lets it
    // remove what it wrote (terminate()'s SIGKILL does not).
    const pid_t parent = ::getpid();
    int report[2] = {-1, -1};
    QProcessEnvironment environment = converterEnvironment();
    if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) == 0)
        environment.insert(QStringLiteral("OZMIRA_REPORT_FD"), QString::number(ReportDescriptor));
    process_->setProcessEnvironment(environment);
    const int reportEnd = report[1];
    process_->setChildProcessModifier([parent, reportEnd] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::raise(SIGTERM);
        // dup2 onto itself would keep the end's close-on-exec.
        if (reportEnd == ReportDescriptor)
            ::fcntl(reportEnd, F_SETFD, 0);
        else if (reportEnd >= 0)
            ::dup2(reportEnd, ReportDescriptor);
    });
    // ReadWrite keeps the converter's standard input an open pipe for the whole run.
    process_->start(QIODevice::ReadWrite);
    if (report[1] >= 0)
        ::close(report[1]);
    reportPipe_ = report[0];
    if (!process_->waitForStarted(-1)) {
        qCInfo(lcConverter).noquote()
            << "can't start" << command.text << "-" << process_->errorString();
        return false;
    }
    processId_ = process_->processId();
    qCInfo(lcConverter).noquote() << "started" << command.text << "as process" << processId_;
    return true;
}

QString ConverterProcess::endText() const
{
    if (isRunning())
        return QStringLiteral("running");
    return process_->exitStatus() == QProcess::CrashExit
               ? QStringLiteral("killed")
               : QStringLiteral("exit code %1").arg(process_->exitCode());
}

QString ConverterProcess::report()
{
    char buffer[256];
    for (ssize_t got; reportPipe_ >= 0 && (got = ::read(reportPipe_, buffer, sizeof buffer)) > 0;)
        report_.append(buffer, got);
    return QString::fromUtf8(report_)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
        .join(QStringLiteral("; "));
}

bool ConverterProcess::isRunning() const
{
    return process_->state() != QProcess::NotRunning;
}

void ConverterProcess::terminate()
{
    if (!isRunning())
        return;
    process_->kill();
    // A process stuck in the kernel (a dead network mount) is never reaped: wait a little,
    // then let it go rather than hang the window.
    process_->waitForFinished(3000);
}

void ConverterProcess::endLeavingNoOutput()
{
    if (!isRunning())
        return;
    process_->terminate();
    if (!process_->waitForFinished(3000))
        terminate();
}

void ConverterProcess::close()
{
    process_->close();
}

QString readWaitingOutput(QIODevice& pipe, quint32 chunkSize, QStringDecoder& decoder)
{
    QString text;
    if (pipe.bytesAvailable() <= 0)
        return text;
    std::vector<char> buffer(std::size_t{chunkSize} + 1);
    for (;;) {
        const qint64 got = pipe.read(buffer.data(), chunkSize);
        if (got <= 0)
            break;
        buffer[static_cast<std::size_t>(got)] = '\0';
        const qsizetype untilZero = static_cast<qsizetype>(qstrlen(buffer.data()));
        text += decoder.decode(QByteArrayView(buffer.data(), std::min<qsizetype>(untilZero, got)));
        if (got < chunkSize || pipe.bytesAvailable() <= 0)
            break;
    }
    return text;
}
