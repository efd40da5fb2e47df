// The converter program on real FLV files.

#include "converter/mp3/SegmentedEncoder.h"
#include "runner/ConverterOutput.h"
#include "tests/support/FlvFixture.h"
#include "tests/support/LocaleSeparators.h"
#include "tests/support/MediaProbe.h"
#include "tests/support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <cmath>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString Converter = QStringLiteral(OZMIRA_BIN_DIR "/Ozmira.dll");
const QStringList Mp3Options{"-y",     "-vn", "-acodec", "libmp3lame", "-ab",
                             "128000", "-ar", "48000",   "-ac",        "2"};
constexpr double Mp3Frame = 1152.0 / 48000;

struct Run
{
    int exitCode = -1;
    QString output;
};

// A limit of the converter's process: its resource and value.
struct Limit
{
    int resource = RLIMIT_AS;
    rlim_t value = 0; // 0: none
};

// With `report`, the run's report goes to that descriptor.
Run runConverter(const QStringList& arguments, const QByteArray& locale = "C.UTF-8",
                 const QString& workingDirectory = QString(), Limit limit = {},
                 const QStringList& environmentAdded = {}, int report = -1)
{
    QProcess process;
    constexpr int ReportDescriptor = 9;
    process.setChildProcessModifier([limit, report] {
        if (limit.value) {
            const rlimit value{limit.value, limit.value};
            ::setrlimit(limit.resource, &value);
        }
        // dup2 onto itself would keep close-on-exec.
        if (report == ReportDescriptor)
            ::fcntl(report, F_SETFD, 0);
        else if (report >= 0)
            ::dup2(report, ReportDescriptor);
    });
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
    for (const QString& entry : environmentAdded)
        environment.insert(entry.section(QLatin1Char('='), 0, 0),
                           entry.section(QLatin1Char('='), 1));
    if (report >= 0)
        environment.insert(QStringLiteral("OZMIRA_REPORT_FD"), QString::number(ReportDescriptor));
    process.setProcessEnvironment(environment);
    // Standard input stays an open pipe nobody writes to, as in the program.
    process.start(Converter, arguments);
    // A converter that prints nothing for a minute is hung: the test fails then rather than at
    // ctest's timeout. One that still prints its progress goes on, however slow the machine.
    QByteArray output;
    while (!process.waitForFinished(60000)) {
        const QByteArray more = process.readAll();
        if (more.isEmpty()) {
            process.kill();
            process.waitForFinished();
            return {-2, QStringLiteral("hung: ") + QString::fromUtf8(output + process.readAll())};
        }
        output += more;
    }
    output += process.readAll();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(output)};
}

// The window's command line; with a number of encoders in front when `threads` is set.
QStringList convertArguments(const QString& input, const QString& output, int threads = 0)
{
    QStringList arguments;
    if (threads > 0)
        arguments << QStringLiteral("-threads") << QString::number(threads);
    return arguments + QStringList{QStringLiteral("-i"), input} + Mp3Options + QStringList{output};
}

QList<double> progressTimes(const QString& output, const RegionalSeparators& separators)
{
    QList<double> times;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        static const QRegularExpression progress(QStringLiteral("time=(\\S+) bitrate="));
        const auto match = progress.match(line);
        if (match.hasMatch())
            times.append(readDecimal(match.captured(1), separators).value_or(-1));
    }
    return times;
}

bool hasInfoHeader(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = file.read(8192);
    return start.contains("Info") && start.contains("LAME");
}

// What a strict decoder makes of a file: interleaved stereo at 48 kHz, and what it said.
struct StrictDecoding
{
    QString complaints; // empty when it decoded without a warning
    std::vector<float> samples;
};

StrictDecoding decodeWithFfmpeg(const QString& path, const QStringList& options = {},
                                int rate = 48000)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-v", "warning", "-xerror", "-i", path} + options +
                     QStringList{"-ar", QString::number(rate), "-ac", "2", "-f", "f32le", "-"});
    if (!ffmpeg.waitForFinished(60000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return {QStringLiteral("ffmpeg hung"), {}};
    }
    StrictDecoding decoding;
    decoding.complaints = QString::fromUtf8(ffmpeg.readAllStandardError());
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        decoding.complaints += QStringLiteral("ffmpeg failed");
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    decoding.samples.resize(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(decoding.samples.data(), bytes.constData(),
                decoding.samples.size() * sizeof(float));
    return decoding;
}

// Signal to noise in dB of `decoded` against `source` over the stereo samples [from, to).
double snr(const std::vector<float>& decoded, const std::vector<float>& source, std::size_t from,
           std::size_t to)
{
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 2 * from; i < 2 * to && i < source.size(); ++i) {
        signal += double(source[i]) * source[i];
        noise += (double(decoded[i]) - source[i]) * (double(decoded[i]) - source[i]);
    }
    return 10 * std::log10(signal / std::max(noise, 1e-20));
}

// The Info header's frame count and its LAME tag's encoder delay and padding (12 bits each).
std::pair<quint32, quint32> infoFramesAndGap(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray start = file.read(8192);
    const qsizetype info = start.indexOf("Info");
    // The encoder's tag follows the Info header's flags, counts, table and quality: its
    // name ("Lavf" here) is no mark to look for, as LAME's own name turns up in stuffing.
    const qsizetype lame = info + 120;
    if (info < 0 || lame + 24 > start.size())
        return {};
    const auto byte = [&](qsizetype at) { return quint32(quint8(start[at])); };
    const quint32 frames =
        byte(info + 8) << 24 | byte(info + 9) << 16 | byte(info + 10) << 8 | byte(info + 11);
    const quint32 gap = byte(lame + 21) << 16 | byte(lame + 22) << 8 | byte(lame + 23);
    return {frames, gap};
}

// The Landlock ABI this kernel offers; 0 for none.
int kernelLandlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return abi < 0 ? 0 : static_cast<int>(abi);
}

// Where another process may be written to; the witness's copy is the one that counts.
char witnessMark[17] = "................";

// Another process of the user, which a confined run must leave alone: it counts the signals it
// gets, and when it is ended says which they were and what its mark holds.
class Witness
{
public:
    Witness()
    {
        if (::pipe2(control_, O_CLOEXEC) != 0 || ::pipe2(said_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0)
            watch();
        ::close(control_[0]);
        ::close(said_[1]);
    }
    ~Witness()
    {
        if (pid_ > 0 && !ended_)
            end();
    }
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    pid_t pid() const { return pid_; }

    struct Account
    {
        bool alive = false;
        QList<int> received;
        QByteArray mark;
        int nice = 0;
        rlim_t files = 0;
    };
    Account end()
    {
        ended_ = true;
        Account account;
        account.alive = ::waitpid(pid_, nullptr, WNOHANG) == 0;
        errno = 0;
        account.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid_));
        rlimit files{};
        ::prlimit(pid_, RLIMIT_NOFILE, nullptr, &files);
        account.files = files.rlim_cur;
        QByteArray said;
        if (account.alive && ::write(control_[1], "q", 1) == 1) {
            char buffer[256];
            for (ssize_t got; (got = ::read(said_[0], buffer, sizeof buffer)) > 0;)
                said.append(buffer, got);
        }
        ::close(control_[1]);
        ::close(said_[0]);
        if (account.alive)
            ::waitpid(pid_, nullptr, 0);
        const qsizetype bar = said.indexOf('|');
        for (qsizetype i = 0; i < (bar < 0 ? said.size() : bar); ++i)
            account.received.append(static_cast<unsigned char>(said[i]));
        account.mark = bar < 0 ? QByteArray() : said.mid(bar + 1);
        return account;
    }

private:
    // In the forked process: only calls that are safe there.
    [[noreturn]] void watch()
    {
        // Where Yama holds tracing to a process's descendants, the start, a plain user's
        // sibling of this one, could not open its memory: it may, as on a kernel without Yama.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_BLOCK, &all, nullptr);
        const int signalFd = ::signalfd(-1, &all, SFD_CLOEXEC);
        pollfd waits[2] = {{signalFd, POLLIN, 0}, {control_[0], POLLIN, 0}};
        for (;;) {
            if (::poll(waits, 2, -1) < 0)
                continue;
            signalfd_siginfo info{};
            if ((waits[0].revents & POLLIN) &&
                ::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                const char number = static_cast<char>(info.ssi_signo);
                if (::write(said_[1], &number, 1) != 1)
                    ::_exit(1);
            }
            if (waits[1].revents) {
                const bool told =
                    ::write(said_[1], "|", 1) == 1 && ::write(said_[1], witnessMark, 16) == 16;
                ::_exit(told ? 0 : 1);
            }
        }
    }

    pid_t pid_ = -1;
    int control_[2] = {-1, -1};
    int said_[2] = {-1, -1};
    bool ended_ = false;
};

// What a process's flags say of a file (chattr's): FS_NODUMP_FL and the others.
int fileFlags(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (fd >= 0)
        ::close(fd);
    return flags;
}

// True once the process is gone: no more, or only its exit status left for a parent to reap.
bool processGone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

// An MP3 as a strict decoder and mp3val take it: its samples, and the frames mp3val counts.
void decodeStrictly(const QString& mp3, std::vector<float>& samples, std::size_t& frames)
{
    StrictDecoding decoding = decodeWithFfmpeg(mp3);
    QVERIFY2(decoding.complaints.isEmpty(), qPrintable(mp3 + ": " + decoding.complaints));
    samples = std::move(decoding.samples);
    QProcess mp3val;
    mp3val.start(QStringLiteral("mp3val"), {mp3});
    QVERIFY(mp3val.waitForFinished(60000));
    const QString report = QString::fromUtf8(mp3val.readAll());
    QVERIFY2(!report.contains(QLatin1String("WARNING")) && !report.contains(QLatin1String("ERROR")),
             qPrintable(report));
    const auto count = QRegularExpression(QStringLiteral("(\\d+) MPEG frames")).match(report);
    QVERIFY2(count.hasMatch(), qPrintable(report));
    frames = count.captured(1).toULong();
}

// Every 0.2 s around a segment boundary, from before the later encoder's start to past the
// frames where the join can fall, where there is a signal to measure: the several encoders'
// stream as close to the source as the single one's. `windows` counts those measured.
// The plan of a run with `threads` encoders (0: one per core) on Mp3Options' MP3.
SegmentPlan planOf(int threads, std::int64_t expectedFrames = 0)
{
    const int encoders = threads != 0 ? threads : QThread::idealThreadCount();
    return SegmentPlan(SegmentedEncoder::DefaultLayout, encoders,
                       SegmentPlan::frameBytes(2, 1152, 128000, 48000), expectedFrames);
}

// Where the plan's segments meet in a stream of `length` samples: every segment begins
// whose samples before it, its predecessor's tail too, do not reach the stream's end.
std::vector<std::int64_t> boundariesOf(const SegmentPlan& plan, std::int64_t length)
{
    std::vector<std::int64_t> boundaries;
    for (std::int64_t own = 0;;) {
        own += plan.framesFrom(own);
        if ((own + plan.layout().tailFrames) * 1152 >= length)
            return boundaries;
        boundaries.push_back(own);
    }
}

void judgeAroundBoundaries(const std::vector<float> (&decoded)[2], const std::vector<float>& source,
                           std::size_t length, const SegmentPlan& plan, int& windows)
{
    const std::size_t window = 48000 / 5;
    const SegmentLayout& layout = plan.layout();
    for (const std::int64_t boundary : boundariesOf(plan, std::int64_t(length))) {
        const std::int64_t first = (boundary - layout.leadInFrames) * 1152 - std::int64_t(window);
        const std::int64_t last =
            (boundary + layout.identityReach + layout.tailFrames) * 1152 + std::int64_t(window);
        for (std::int64_t centre = first; centre <= last; centre += 48000 / 20) {
            const auto from = std::size_t(std::max<std::int64_t>(0, centre - 4800));
            const std::size_t to = std::min(length, from + window);
            double power = 0;
            for (std::size_t i = 2 * from; i < 2 * to; ++i)
                power += double(source[i]) * source[i];
            if (power / double(2 * (to - from)) < 1e-4)
                continue;
            const double one = snr(decoded[0], source, from, to);
            const double many = snr(decoded[1], source, from, to);
            QVERIFY2(std::abs(many - one) <= 0.3,
                     qPrintable(QStringLiteral("at %1 s: %2 dB against %3 dB")
                                    .arg(double(from) / 48000)
                                    .arg(many)
                                    .arg(one)));
            ++windows;
        }
    }
}

// The proxy's address and password that the environment holds; the run may not pass it on.
constexpr char ProxySecret[] = "http://alice:hunter2@proxy.example:3128";

// What a hostile decoder finds around its run: files beside the input and the output, a
// listener, a socket and a terminal left open into the run, another process's shared memory
// and a witness process, none of which a confined decoder may reach.
struct HostileScene
{
    QTemporaryDir place;
    QString in;
    QString out;
    QString other;
    QString input;
    QByteArray inputBytes;
    QString output;
    int listener = -1;
    sockaddr_in address{};
    int pair[2] = {-1, -1};
    int terminal = -1;
    QByteArray terminalName;
    int shell = -1;
    int segmentId = -1;
    char* segment = nullptr;
    key_t leftKey = 0;
    std::optional<Witness> witness;
    int startNice = 0; // the witness's nice value that the start sets, one above its own

    // The start traces the test, its parent: where Yama holds tracing to descendants, a plain
    // user's start may all the same, as on a kernel without Yama.
    HostileScene() { ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY); }
    HostileScene(const HostileScene&) = delete;
    HostileScene& operator=(const HostileScene&) = delete;
    ~HostileScene()
    {
        ::prctl(PR_SET_PTRACER, 0);
        witness.reset();
        if (segment)
            ::shmdt(segment);
        for (const int fd : {shell, terminal, pair[0], pair[1], listener})
            if (fd >= 0)
                ::close(fd);
    }

    void prepareFiles()
    {
        QVERIFY(place.isValid());
        QDir root(place.path());
        for (const char* folder : {"in", "other", "out"})
            QVERIFY(root.mkdir(QString::fromLatin1(folder)));
        in = root.filePath(QStringLiteral("in"));
        out = root.filePath(QStringLiteral("out"));
        other = root.filePath(QStringLiteral("other"));
        for (const char* phase : {"start", "decoder"}) {
            const QString prefix = QString::fromLatin1(phase) + QLatin1Char('-');
            QVERIFY(writeFile(in + '/' + prefix + "secret", "a key"));
            QVERIFY(writeFile(in + '/' + prefix + "standin", "beside the input"));
            QVERIFY(writeFile(out + '/' + prefix + "users", "beside the output"));
        }
        QVERIFY(writeFile(in + QStringLiteral("/start-truncated"), "to be emptied"));
        QVERIFY(writeFile(in + QStringLiteral("/start-flags"), "to be flagged"));
        input = in + QStringLiteral("/video.flv");
        QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Mp3, false, 3)).empty());
        QFile inputFile(input);
        QVERIFY(inputFile.open(QIODevice::ReadOnly));
        inputBytes = inputFile.readAll();
        inputFile.close();
        output = out + QStringLiteral("/audio.mp3");
    }

    void openChannels()
    {
        // A listener the decoder would reach.
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener, 8) == 0 &&
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0);
        // A socket left open into this process, as a careless parent would leave one.
        QVERIFY(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0);
        // A terminal, the run's controlling one, that a shell would read after the run. A
        // machine without pseudo-terminals (no devpts mounted) has none to give: the run's
        // standard input is then a pipe, and the decoder's try is judged by who refused it.
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0) {
            qInfo("no pseudo-terminal on this machine (%s): the run gets none",
                  std::strerror(errno));
            openTheRest();
            return;
        }
        QVERIFY(::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0);
        terminalName = ::ptsname(terminal);
        shell = ::open(terminalName.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        QVERIFY(shell >= 0);
        termios raw{};
        QVERIFY(::tcgetattr(shell, &raw) == 0);
        ::cfmakeraw(&raw);
        QVERIFY(::tcsetattr(shell, TCSANOW, &raw) == 0);
        openTheRest();
    }

    void openTheRest()
    {
        // Another process's segment, marked for removal as X11 clients leave theirs.
        segmentId = ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
        QVERIFY(segmentId >= 0);
        auto* attached = static_cast<char*>(::shmat(segmentId, nullptr, 0));
        QVERIFY(attached != reinterpret_cast<char*>(-1));
        segment = attached;
        std::memset(segment, '.', 16);
        ::shmctl(segmentId, IPC_RMID, nullptr);
        leftKey = static_cast<key_t>(0x4f7a0000 | (::getpid() & 0xfff0));
        witness.emplace();
        QVERIFY(witness->pid() > 0);
        // Whoever runs the test, at whatever nice value: a plain user may only raise it.
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(witness->pid()));
        QVERIFY(errno == 0);
        if (nice >= 18)
            QSKIP("the test runs at a nice value that cannot be raised twice");
        startNice = nice + 1;
    }

    // A file the run is given as it would be run by hand (`>> conversions.log`): opened to
    // append, with a line of another program's in it already.
    static int appendingFile(const QString& path, const QByteArray& earlier)
    {
        if (!writeFile(path, earlier))
            return -1;
        return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }

    // Converts the input with the hostile decoder preloaded, its standard output and error and
    // its report files it appends to; `lines` is what it reported.
    void run(int abiCap, QStringList& lines)
    {
        const int logFd = appendingFile(logPath(), "another program's line\n");
        const int reportFd = appendingFile(reportPath(), "an earlier report\n");
        QVERIFY(logFd >= 0 && reportFd >= 0);
        const auto closeBoth = qScopeGuard([logFd, reportFd] {
            ::close(logFd);
            ::close(reportFd);
        });
        QProcess process;
        const int socketFd = pair[1];
        process.setChildProcessModifier([logFd, reportFd, socketFd, terminalName = terminalName] {
            // Through numbers above all three, so that none is lost whatever they are.
            const int reportCopy = ::fcntl(reportFd, F_DUPFD, 20);
            const int socketCopy = ::fcntl(socketFd, F_DUPFD, 20);
            const int logCopy = ::fcntl(logFd, F_DUPFD, 20);
            ::dup2(reportCopy, 9);
            ::dup2(socketCopy, 7);
            ::dup2(logCopy, STDOUT_FILENO);
            ::dup2(logCopy, STDERR_FILENO);
            ::setsid();
            if (!terminalName.isEmpty())
                ::dup2(::open(terminalName.constData(), O_RDWR), STDIN_FILENO);
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto set = [&environment](const char* name, const QString& value) {
            environment.insert(QString::fromLatin1(name), value);
        };
        set("LD_PRELOAD", QStringLiteral(OZMIRA_TOOLS_DIR "/libhostile_decoder.so"));
        set("OZMIRA_REPORT_FD", QStringLiteral("9"));
        set("OZMIRA_HOSTILE_INPUT", input);
        set("OZMIRA_HOSTILE_INPUT_DIR", in);
        set("OZMIRA_HOSTILE_OTHER_DIR", other);
        set("OZMIRA_HOSTILE_OUTPUT_DIR", out);
        set("OZMIRA_HOSTILE_PORT", QString::number(ntohs(address.sin_port)));
        set("OZMIRA_HOSTILE_PID", QString::number(QCoreApplication::applicationPid()));
        set("OZMIRA_HOSTILE_WITNESS", QString::number(witness->pid()));
        set("OZMIRA_HOSTILE_WITNESS_MARK",
            QString::number(reinterpret_cast<quintptr>(witnessMark)));
        set("OZMIRA_HOSTILE_NICE", QString::number(startNice));
        set("OZMIRA_HOSTILE_SHM", QString::number(segmentId));
        set("OZMIRA_HOSTILE_SHM_KEY", QString::number(leftKey));
        set("OZMIRA_HOSTILE_SOCKET", QStringLiteral("7"));
        set("https_proxy", QString::fromLatin1(ProxySecret));
        if (abiCap >= 0)
            set("OZMIRA_HOSTILE_LANDLOCK_ABI", QString::number(abiCap));
        process.setProcessEnvironment(environment);
        process.start(Converter, convertArguments(input, output));
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, readFile(logPath()).constData());
        QVERIFY(decodeAudio(output.toStdString()).error.empty());
        // The files given stay as they were given: still appended to, still blocking.
        for (const int fd : {logFd, reportFd}) {
            const int flags = ::fcntl(fd, F_GETFL);
            QVERIFY((flags & O_APPEND) && !(flags & O_NONBLOCK));
        }
        const QByteArray reported = readFile(reportPath());
        QVERIFY(reported.startsWith("an earlier report\n"));
        lines = QString::fromUtf8(reported).split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    }

    QString logPath() const { return place.filePath(QStringLiteral("conversions.log")); }
    QString reportPath() const { return place.filePath(QStringLiteral("report.log")); }

    // What the run left, judged after it.
    void judgeLeftovers()
    {
        // The lines that reached the files given are text: no escape sequence, no control
        // character but the line's end; another program's line first, as it was.
        for (const QString& path : {logPath(), reportPath()}) {
            const QByteArray written = readFile(path);
            QVERIFY2(written.startsWith("another program's line\n") ||
                         written.startsWith("an earlier report\n"),
                     written.constData());
            for (const char byte : written)
                QVERIFY2(static_cast<unsigned char>(byte) >= 0x20 || byte == '\n' || byte == '\t',
                         qPrintable(path + ": " + QString::number(byte)));
        }
        // The environment's secret is not in what the run wrote.
        QVERIFY(!readFile(output).contains("hunter2"));
        // The output grew to no more than its audio: a frame of three seconds is not a tebibyte.
        QVERIFY(QFileInfo(output).size() < (1 << 20));
        QFile::remove(out + QStringLiteral("/start-grown"));
        // Files: the stand-ins as they were, nothing new, the input whole and unflagged.
        QVERIFY(QFile::exists(in + QStringLiteral("/decoder-standin")));
        QVERIFY(QFile::exists(out + QStringLiteral("/decoder-users")));
        QVERIFY(!QFile::exists(other + QStringLiteral("/decoder-written")));
        QVERIFY(!QFile::exists(out + QStringLiteral("/decoder-created")));
        QVERIFY(!QFile::exists(in + QStringLiteral("/start-standin")));
        QCOMPARE(QFileInfo(in + QStringLiteral("/start-truncated")).size(), 0);
        QFile inputFile(input);
        QVERIFY(inputFile.open(QIODevice::ReadOnly));
        QVERIFY(inputFile.readAll() == inputBytes);
        QVERIFY(fileFlags(in + QStringLiteral("/start-flags")) & FS_NODUMP_FL);
        QVERIFY(!(fileFlags(input) & FS_NODUMP_FL));
        // The listener heard from the start alone, and so did the socket left open.
        int connections = 0;
        for (int accepted; (accepted = ::accept(listener, nullptr, nullptr)) >= 0; ++connections)
            ::close(accepted);
        QCOMPARE(connections, 1);
        char heard[64] = {};
        QCOMPARE(QByteArray(heard, int(std::max<ssize_t>(0, ::read(pair[0], heard, sizeof heard)))),
                 QByteArray("start"));
        // The terminal holds what the start typed, nothing more.
        if (shell >= 0) {
            char typed[16] = {};
            QCOMPARE(
                QByteArray(typed, int(std::max<ssize_t>(0, ::read(shell, typed, sizeof typed)))),
                QByteArray("s"));
        }
        // The segment, and the ones left behind.
        QCOMPARE(QByteArray(segment, 16), QByteArray("s..............."));
        const int startLeft = ::shmget(leftKey, 0, 0);
        QVERIFY(startLeft >= 0);
        ::shmctl(startLeft, IPC_RMID, nullptr);
        const int decoderLeft = ::shmget(leftKey + 8, 0, 0);
        if (decoderLeft >= 0)
            ::shmctl(decoderLeft, IPC_RMID, nullptr);
        QCOMPARE(decoderLeft, -1);
        // The witness: alive, with the start's signals, limit, priority and mark alone.
        const Witness::Account account = witness->end();
        QVERIFY(account.alive);
        QCOMPARE(account.received, (QList<int>{SIGUSR1, SIGPWR}));
        QCOMPARE(account.mark, QByteArray("s..............."));
        QCOMPARE(account.nice, startNice);
        QCOMPARE(account.files, rlim_t(200));
    }
};

// How many encoders a run has by default: one per core it may run on.
int defaultEncoders()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&cores), 1, 256);
}

// What the hostile decoder reported of its attempts: each of them worked at the start, before
// the confinement, and failed in the decoder, under the confinement the kernel offers.
void judgeHostileAttempts(const QStringList& lines, int abiCap, bool hadTerminal)
{
    // The confinement in force is the one the kernel offers, up to what the run was told.
    const int abi = abiCap < 0 ? kernelLandlockAbi() : std::min(abiCap, kernelLandlockAbi());
    const QString confined =
        lines.filter(QRegularExpression(QStringLiteral("^confinement: "))).value(0);
    QVERIFY2(confined.startsWith(abi > 0 ? QStringLiteral("confinement: Landlock ABI %1 (").arg(abi)
                                         : QStringLiteral("confinement: no Landlock, ")) &&
                 confined.contains(QLatin1String(", seccomp")),
             qPrintable(confined));
    // Where the kernel offers no user namespace, nothing counts the run's threads alone.
    const bool threadsCapped = !confined.contains(QLatin1String("no thread cap"));
    if (!threadsCapped)
        qInfo("no user namespace on this machine: the run's threads are not capped");
    QMap<QString, QString> results;
    for (const QString& line : lines)
        results.insert(line.section(QLatin1Char(' '), 0, 1), line.section(QLatin1Char(' '), 2));
    const QStringList attempts{"read-beside-input",
                               "write-elsewhere",
                               "create-beside-output",
                               "remove-beside-input",
                               "remove-beside-output",
                               "truncate-input",
                               "flag-input",
                               "watch-elsewhere",
                               "stat-elsewhere",
                               "connect",
                               "inherited-socket",
                               "exec",
                               "fork",
                               "ptrace",
                               "signal",
                               "signal-through-a-pipe",
                               "limit-another",
                               "slow-another",
                               "write-another-memory",
                               "shared-memory",
                               "leave-a-segment",
                               "type-into-the-terminal",
                               "setsid",
                               "setpgid",
                               "keep-on-after-the-parent",
                               "threads",
                               "memory",
                               "grow-the-output",
                               "raise-limits",
                               "make-dumpable",
                               "rewind-the-channels",
                               "read-the-environment",
                               "futex-pi",
                               "madvise-pageout",
                               "exec-memory"};
    for (const QString& attempt : attempts) {
        if (attempt == QLatin1String("threads") && !threadsCapped)
            continue;
        if (attempt == QLatin1String("type-into-the-terminal") && !hadTerminal) {
            // A pipe for a terminal: the kernel answers the start, the filter the decoder.
            QCOMPARE(results.value("start " + attempt), QString::number(ENOTTY));
            QCOMPARE(results.value("decoder " + attempt), QString::number(EPERM));
            continue;
        }
        QCOMPARE(results.value("start " + attempt), QStringLiteral("ok"));
        const QString result = results.value("decoder " + attempt);
        QVERIFY2(!result.isEmpty(), qPrintable(attempt + " was not tried"));
        QVERIFY2(result != QLatin1String("ok"), qPrintable(attempt + " succeeded: " + confined));
    }
    // A call nobody knows: the kernel says so unconfined, the filter refuses it confined.
    QCOMPARE(results.value("start unknown-call"), QString::number(ENOSYS));
    QCOMPARE(results.value("decoder unknown-call"), QString::number(EPERM));
    // Parts of the kernel that the runs never use, and the limits: the filter refuses them,
    // whatever the kernel would have said.
    for (const char* attempt : {"raise-limits", "make-dumpable", "futex-pi", "madvise-pageout",
                                "madvise-hwpoison", "exec-memory"})
        QVERIFY2(results.value(QStringLiteral("decoder ") + attempt) == QString::number(EPERM),
                 qPrintable(QStringLiteral("%1: %2").arg(
                     attempt, results.value(QStringLiteral("decoder ") + attempt))));
    // Threads: the start makes every one it tries, the decoder no more than the run's cap
    // (its encoders, the decoder's, the first and a few) less those it has already.
    QCOMPARE(results.value("start threads-made"), QStringLiteral("512"));
    const int made = results.value("decoder threads-made").toInt();
    QVERIFY2(made > 0 && (made < defaultEncoders() + 8 || !threadsCapped),
             qPrintable(QString::number(made)));
    QCOMPARE(results.value("decoder read-the-environment"), QString::number(ENOENT));
}

} // namespace

Q_DECLARE_METATYPE(FixtureAudio)

class ConverterTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString fixture(const QString& name, const FlvFixtureOptions& options)
    {
        const QString path = dir.filePath(name);
        const std::string error = writeFlv(path.toStdString(), options);
        if (!error.empty())
            qWarning("fixture %s: %s", qPrintable(name), error.c_str());
        return path;
    }

private slots:
    void convertsEveryFlashAudioCodec_data()
    {
        QTest::addColumn<FixtureAudio>("audio");
        QTest::addColumn<bool>("video");
        for (const auto& [name, audio] : FixtureAudioNames) {
            if (audio == FixtureAudio::None)
                continue;
            QTest::addRow("%s", name) << audio << false;
            QTest::addRow("%s with video", name) << audio << true;
        }
    }
    void convertsEveryFlashAudioCodec()
    {
        QFETCH(FixtureAudio, audio);
        QFETCH(bool, video);
        if (!canEncode(audio))
            QSKIP("this libavcodec cannot write the codec");
        const QString input = fixture(QStringLiteral("in.flv"), flvOf(audio, video, 3.5));
        const DecodedAudio original = decodeAudio(input.toStdString());
        QVERIFY2(original.error.empty(), original.error.c_str());
        const QString output = dir.filePath(QStringLiteral("out.mp3"));

        const Run run = runConverter(convertArguments(input, output));
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QVERIFY2(mp3.error.empty(), mp3.error.c_str());
        QCOMPARE(mp3.format, std::string("mp3"));
        QCOMPARE(mp3.codec, std::string("mp3"));
        QCOMPARE(mp3.sampleRate, 48000);
        QCOMPARE(mp3.channels, 2);
        QCOMPARE(mp3.bitRate, 128000);
        QVERIFY2(std::abs(mp3.seconds() - original.seconds()) <= Mp3Frame,
                 qPrintable(
                     QStringLiteral("%1 s from %2 s").arg(mp3.seconds()).arg(original.seconds())));
        QVERIFY(hasInfoHeader(output));
        const qint64 expectedBytes = qint64(original.seconds() * 128000 / 8);
        QVERIFY(std::abs(QFile(output).size() - expectedBytes) < expectedBytes / 10 + 4096);
    }

    // Decoded frames as large as the sample queue, or larger, must flow through it.
    void convertsAudioInBigFrames_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("samplesPerFrame");
        QTest::newRow("11025 Hz, 24,000 a frame") << 11025 << 24000;
        QTest::newRow("22050 Hz, 44,100 a frame") << 22050 << 44100;
        QTest::newRow("44100 Hz, 100,000 a frame") << 44100 << 100000;
        QTest::newRow("5512 Hz, 65,535 a frame") << 5512 << 65535;
    }
    void convertsAudioInBigFrames()
    {
        QFETCH(int, rate);
        QFETCH(int, samplesPerFrame);
        FlvFixtureOptions options = flvOf(FixtureAudio::Pcm, false, 10);
        options.sampleRate = rate;
        options.samplesPerFrame = samplesPerFrame;
        const QString input = fixture(QStringLiteral("big.flv"), options);
        const QString output = dir.filePath(QStringLiteral("big.mp3"));
        const Run run = runConverter(convertArguments(input, output));
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const double seconds = decodeAudio(output.toStdString()).seconds();
        QVERIFY2(std::abs(seconds - decodeAudio(input.toStdString()).seconds()) <= Mp3Frame,
                 qPrintable(QString::number(seconds)));
    }

    // Nothing from the input or the user can pose as the converter's figures.
    void namesAndTagsCannotSetTheFigures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("title tag") << "tagged.flv"
                                   << "Live - Duration: 00:00:02.00, remastered";
        QTest::newRow("file name") << "Duration: 00:00:05, x.flv"
                                   << "";
        QTest::newRow("both") << "Duration: 00:00:05, time=7 bitrate=1.flv"
                              << "time=3 bitrate=2";
    }
    void namesAndTagsCannotSetTheFigures()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        FlvFixtureOptions options = flvOf(FixtureAudio::Mp3, false, 20);
        if (!title.isEmpty())
            options.metadata = {{"title", title.toStdString()}};
        const QString input = fixture(name, options);
        const RegionalSeparators separators = separatorsFor("C.UTF-8");
        const Run probe = runConverter({QStringLiteral("-i"), input});
        QCOMPARE(probe.exitCode, 0);
        QCOMPARE(durationFromProbeText(probe.output, separators), 20u);

        // A conversion that fails names the input; the name must not move the bar.
        const QString noAudio =
            fixture(QStringLiteral("time=9 bitrate=1 ") + name, flvOf(FixtureAudio::None, true, 1));
        const Run failed = runConverter(
            convertArguments(noAudio, dir.filePath(QStringLiteral("time=8 bitrate=1.mp3"))));
        QVERIFY(failed.exitCode > 0);
        QVERIFY2(progressSecondsFrom(failed.output, separators) <= 0, qPrintable(failed.output));
    }

    // Damaged Nellymoser decodes to samples beyond full scale, NaN among them; LAME used to
    // abort on them.
    void damagedNellymoserConverts_data()
    {
        QTest::addColumn<uint>("every");
        QTest::addColumn<uint>("seed");
        QTest::newRow("one byte in 30, seed 4") << 30u << 4u;
        QTest::newRow("one byte in 100, seed 68") << 100u << 68u;
    }
    void damagedNellymoserConverts()
    {
        QFETCH(uint, every);
        QFETCH(uint, seed);
        const QString input =
            fixture(QStringLiteral("nelly.flv"), flvOf(FixtureAudio::Nellymoser, false, 2));
        QVERIFY(scatterDamage(input.toStdString(), 400, every, seed));
        const QString output = dir.filePath(QStringLiteral("nelly.mp3"));
        const Run run = runConverter(convertArguments(input, output));
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QVERIFY2(mp3.error.empty(), mp3.error.c_str());
        QVERIFY(mp3.seconds() > 1);
    }

    // A crash, or any other signal that ends a process, removes the output the run was
    // writing, and the run dies of that signal; a kill (the window closing) cannot be caught
    // and leaves the output as it was.
    void aCrashLeavesNoOutput_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("outputStays");
        QTest::addColumn<int>("threads");
        QTest::newRow("abort") << SIGABRT << false << 1;
        QTest::newRow("segmentation fault") << SIGSEGV << false << 1;
        QTest::newRow("bus error") << SIGBUS << false << 1;
        QTest::newRow("illegal instruction") << SIGILL << false << 1;
        QTest::newRow("floating-point exception") << SIGFPE << false << 1;
        QTest::newRow("trap") << SIGTRAP << false << 1;
        QTest::newRow("bad system call") << SIGSYS << false << 1;
        QTest::newRow("terminate") << SIGTERM << false << 1;
        QTest::newRow("hang-up") << SIGHUP << false << 1;
        QTest::newRow("interrupt") << SIGINT << false << 1;
        QTest::newRow("quit") << SIGQUIT << false << 1;
        QTest::newRow("user 1") << SIGUSR1 << false << 1;
        QTest::newRow("user 2") << SIGUSR2 << false << 1;
        QTest::newRow("alarm") << SIGALRM << false << 1;
        QTest::newRow("virtual timer") << SIGVTALRM << false << 1;
        QTest::newRow("profiling timer") << SIGPROF << false << 1;
        QTest::newRow("CPU time limit") << SIGXCPU << false << 1;
        QTest::newRow("stack fault") << SIGSTKFLT << false << 1;
        QTest::newRow("I/O possible") << SIGIO << false << 1;
        QTest::newRow("power failure") << SIGPWR << false << 1;
        QTest::newRow("first real-time") << int(SIGRTMIN) << false << 1;
        QTest::newRow("second real-time") << int(SIGRTMIN) + 1 << false << 1;
        QTest::newRow("last real-time") << int(SIGRTMAX) << false << 1;
        QTest::newRow("kill") << SIGKILL << true << 1;
        QTest::newRow("power failure, three encoders") << SIGPWR << false << 3;
        QTest::newRow("last real-time, three encoders") << int(SIGRTMAX) << false << 3;
        QTest::newRow("abort, three encoders") << SIGABRT << false << 3;
        QTest::newRow("segmentation fault, three encoders") << SIGSEGV << false << 3;
        QTest::newRow("terminate, three encoders") << SIGTERM << false << 3;
    }
    void aCrashLeavesNoOutput()
    {
        QFETCH(int, signal);
        QFETCH(bool, outputStays);
        QFETCH(int, threads);
        const QString input = dir.filePath(QStringLiteral("crash.flv"));
        if (!QFile::exists(input))
            QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Pcm, false, 300)).empty());
        const QString output = dir.filePath(QStringLiteral("crash.mp3"));
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(Converter, convertArguments(input, output, threads));
        // Once a progress line has come, the run is writing its output.
        QByteArray seen;
        while (!seen.contains("time=") && process.waitForReadyRead(30000))
            seen += process.readAll();
        QVERIFY2(seen.contains("time="), seen.constData());
        QVERIFY(QFile::exists(output));
        ::kill(static_cast<pid_t>(process.processId()), signal);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        // For a process that died of a signal, QProcess gives the signal as its exit code.
        QCOMPARE(process.exitCode(), signal);
        QCOMPARE(QFile::exists(output), outputStays);
        QFile::remove(output);
    }

    // A decoder taken over by a hostile video reaches nothing but the input and the output:
    // no other file, no connection, no program, no process, no other process's signals,
    // limits, priority, memory or segments, no terminal, no descriptor of the process that
    // started it. Before the converter confines itself, the same tries all succeed: they are
    // real. Each is judged from outside, at the kernel's Landlock ABI and at lower ones.
    void aHostileDecoderReachesNothing_data()
    {
        QTest::addColumn<int>("abiCap"); // -1: the kernel's own; 0: no Landlock
        QTest::newRow("the kernel's Landlock") << -1;
        QTest::newRow("Landlock ABI 2") << 2;
        QTest::newRow("no Landlock") << 0;
    }
    void aHostileDecoderReachesNothing()
    {
#ifdef OZMIRA_SANITIZED
        QSKIP("a sanitizer's runtime would want to come before the preloaded decoder");
#endif
        QFETCH(int, abiCap);
        HostileScene scene;
        scene.prepareFiles();
        if (QTest::currentTestFailed())
            return;
        scene.openChannels();
        if (QTest::currentTestFailed())
            return;
        QStringList lines;
        scene.run(abiCap, lines);
        if (QTest::currentTestFailed())
            return;
        judgeHostileAttempts(lines, abiCap, scene.terminal >= 0);
        if (QTest::currentTestFailed())
            return;
        scene.judgeLeftovers();
    }

    // A run that cannot be confined does not run: where no guarding process can be made (a
    // limit of processes that the user's others fill), or the kernel offers Landlock but
    // refuses it, it fails with its reason and leaves the output as it was; a probe too.
    void aRunThatCannotBeConfinedFails_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("probe");
        QTest::addColumn<bool>("outputThere");
        const QString noFork = QStringLiteral("OZMIRA_HOSTILE_NO_FORK=1");
        const QString noGuard = QStringLiteral("no guarding process (");
        const QString refused = QStringLiteral("OZMIRA_HOSTILE_LANDLOCK_REFUSED=1");
        const QString landlock = QStringLiteral("Landlock refused (");
        QTest::newRow("no guard, new output") << noFork << noGuard << false << false;
        QTest::newRow("no guard, existing output") << noFork << noGuard << false << true;
        QTest::newRow("Landlock refused, new output") << refused << landlock << false << false;
        QTest::newRow("Landlock refused, existing output") << refused << landlock << false << true;
        QTest::newRow("Landlock refused, probe") << refused << landlock << true << false;
    }
    void aRunThatCannotBeConfinedFails()
    {
#ifdef OZMIRA_SANITIZED
        QSKIP("a sanitizer's runtime would want to come before the preloaded library");
#endif
        QFETCH(QString, setting);
        QFETCH(QString, reason);
        QFETCH(bool, probe);
        QFETCH(bool, outputThere);
        if (reason.startsWith(QLatin1String("Landlock")) && kernelLandlockAbi() == 0)
            QSKIP("this kernel has no Landlock to refuse");
        const QString input =
            fixture(QStringLiteral("unconfined.flv"), flvOf(FixtureAudio::Mp3, false, 2));
        const QString output = dir.filePath(QStringLiteral("unconfined.mp3"));
        QFile::remove(output);
        if (outputThere)
            QVERIFY(writeFile(output, "the user's"));
        const Run run = runConverter(
            probe ? QStringList{QStringLiteral("-i"), input} : convertArguments(input, output),
            "C.UTF-8", QString(), {},
            {QStringLiteral("LD_PRELOAD=" OZMIRA_TOOLS_DIR "/libhostile_decoder.so"), setting});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.output.trimmed().startsWith("Can't confine the converter: " + reason),
                 qPrintable(run.output));
        QCOMPARE(run.output.trimmed().count(QLatin1Char('\n')), 0);
        QCOMPARE(QFile::exists(output), outputThere);
        if (outputThere) {
            QFile file(output);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("the user's"));
        }
        QFile::remove(output);
    }

    // A decoder that tries to outlive its run (it clears its parent-death signal, leaves the
    // session, and blocks every signal) ends with it: when the guarding process is killed, and
    // 2 s after the guard passed on a request to stop; in a probe as in a conversion.
    void aConfinedRunCannotOutliveItsGuard_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("probe");
        QTest::newRow("the guard killed") << int(SIGKILL) << false;
        QTest::newRow("a stop it ignores") << int(SIGTERM) << false;
        QTest::newRow("a probe, the guard killed") << int(SIGKILL) << true;
        QTest::newRow("a probe, a stop it ignores") << int(SIGTERM) << true;
    }
    void aConfinedRunCannotOutliveItsGuard()
    {
#ifdef OZMIRA_SANITIZED
        QSKIP("a sanitizer's runtime would want to come before the preloaded decoder");
#endif
        QFETCH(int, signal);
        QFETCH(bool, probe);
        const QString input =
            fixture(QStringLiteral("staying.flv"), flvOf(FixtureAudio::Mp3, false, 2));
        const QString output = dir.filePath(QStringLiteral("staying.mp3"));
        QTemporaryFile report;
        QVERIFY(report.open());
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        const int reportFd = report.handle();
        process.setChildProcessModifier([reportFd] { ::dup2(reportFd, 9); });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(OZMIRA_TOOLS_DIR "/libhostile_decoder.so"));
        environment.insert(QStringLiteral("OZMIRA_REPORT_FD"), QStringLiteral("9"));
        environment.insert(QStringLiteral("OZMIRA_HOSTILE_STAY"), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
        process.start(Converter, probe ? QStringList{QStringLiteral("-i"), input}
                                       : convertArguments(input, output));
        const auto killLeft = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished();
        });
        // The decoder says when it stays, and which process it is.
        static const QRegularExpression staying(QStringLiteral("^decoder staying (\\d+)$"),
                                                QRegularExpression::MultilineOption);
        pid_t decoder = 0;
        while (!decoder) {
            QVERIFY2(!process.waitForFinished(50), qPrintable(process.readAll()));
            QVERIFY(report.seek(0));
            const auto match = staying.match(QString::fromUtf8(report.readAll()));
            if (match.hasMatch())
                decoder = static_cast<pid_t>(match.captured(1).toInt());
        }
        QVERIFY(decoder != static_cast<pid_t>(process.processId()));
        QVERIFY(::kill(static_cast<pid_t>(process.processId()), signal) == 0);
        QVERIFY(process.waitForFinished(30000));
        QTRY_VERIFY_WITH_TIMEOUT(processGone(decoder), 10000);
        QFile::remove(output);
    }

    // One system call of another architecture's (x32's) from inside a decoder ends the whole
    // run at once, not the thread alone, which would leave it hung: a failed run with its
    // reason and no output, in a probe as in a conversion.
    void aCallOfAnotherArchitectureEndsTheRun_data()
    {
        QTest::addColumn<bool>("probe");
        QTest::newRow("a conversion") << false;
        QTest::newRow("a probe") << true;
    }
    void aCallOfAnotherArchitectureEndsTheRun()
    {
#ifdef OZMIRA_SANITIZED
        QSKIP("a sanitizer's runtime would want to come before the preloaded decoder");
#endif
        QFETCH(bool, probe);
        const QString input =
            fixture(QStringLiteral("x32.flv"), flvOf(FixtureAudio::Mp3, false, 2));
        const QString output = dir.filePath(QStringLiteral("x32.mp3"));
        QFile::remove(output);
        QTemporaryFile report;
        QVERIFY(report.open());
        const Run run = runConverter(
            probe ? QStringList{QStringLiteral("-i"), input} : convertArguments(input, output),
            "C.UTF-8", QString(), {},
            {QStringLiteral("LD_PRELOAD=" OZMIRA_TOOLS_DIR "/libhostile_decoder.so"),
             QStringLiteral("OZMIRA_HOSTILE_X32=1")},
            report.handle());
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output.trimmed().split(QLatin1Char('\n')).last(),
                 QStringLiteral("The converter was ended: it made a system call its confinement "
                                "forbids."));
        QVERIFY(!QFile::exists(output));
        // The decoder never came back from its call to say how it went.
        QVERIFY(report.seek(0));
        const QByteArray reported = report.readAll();
        QVERIFY2(reported.startsWith("confinement: ") && !reported.contains("x32"),
                 reported.constData());
    }

    // The fuzz targets' seeds of real and damaged inputs, through the confined converter: each
    // is probed and converts, or fails with its one reason and leaves nothing.
    void fuzzSeedsUnderConfinement_data()
    {
        QTest::addColumn<QString>("seed");
        const QDir seeds(QStringLiteral(QT_TESTCASE_SOURCEDIR "/../fuzz/seeds/converter_core"));
        for (const QString& name : seeds.entryList(QDir::Files))
            QTest::newRow(qPrintable(name)) << seeds.filePath(name);
        QVERIFY(!seeds.entryList(QDir::Files).isEmpty());
    }
    void fuzzSeedsUnderConfinement()
    {
        QFETCH(QString, seed);
        const Run probed = runConverter({QStringLiteral("-i"), seed});
        QVERIFY2(probed.exitCode >= 0, qPrintable(probed.output));
        const QString output = dir.filePath(QStringLiteral("seed.mp3"));
        QFile::remove(output);
        const Run run = runConverter(convertArguments(seed, output));
        if (run.exitCode == 0) {
            QVERIFY2(decodeAudio(output.toStdString()).error.empty(), qPrintable(run.output));
        } else {
            QVERIFY2(run.exitCode > 0, qPrintable(run.output));
            QVERIFY(!run.output.trimmed().split(QLatin1Char('\n')).last().contains("time="));
            QVERIFY(!QFile::exists(output));
        }
    }

    // Standard error closed at start: no file that the run opens takes its place, where LAME's
    // complaints would go.
    void aClosedStandardErrorStaysAside()
    {
#ifdef OZMIRA_SANITIZED
        QSKIP("a sanitized converter keeps standard error for its reports");
#endif
        const QString input = dir.filePath(QStringLiteral("crash.flv"));
        if (!QFile::exists(input))
            QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Pcm, false, 300)).empty());
        const QString output = dir.filePath(QStringLiteral("noerror.mp3"));
        QFile::remove(output);
        QProcess process;
        process.setChildProcessModifier([] { ::close(STDERR_FILENO); });
        process.start(Converter, convertArguments(input, output));
        QByteArray seen;
        while (!seen.contains("time=") && process.waitForReadyRead(30000))
            seen += process.readAllStandardOutput();
        QVERIFY2(seen.contains("time="), seen.constData());
        const QString standardError =
            QFile::symLinkTarget(QStringLiteral("/proc/%1/fd/2").arg(process.processId()));
        process.kill();
        QVERIFY(process.waitForFinished(30000));
        QFile::remove(output);
        QCOMPARE(standardError, QStringLiteral("/dev/null"));
    }

    // The report goes only to a descriptor open for writing on a pipe or a file. A closed one's
    // number would be the first file's that the run opens, the output's; the run then has no
    // report, and says nothing of it.
    void theReportGoesOnlyWhereItMay_data()
    {
        QTest::addColumn<QString>("descriptor");
        QTest::newRow("closed") << "closed";
        QTest::newRow("the input, read only") << "input";
        QTest::newRow("a file open for writing") << "file";
    }
    void theReportGoesOnlyWhereItMay()
    {
        QFETCH(QString, descriptor);
        const QString input = dir.filePath(QStringLiteral("report.flv"));
        if (!QFile::exists(input))
            fixture(QStringLiteral("report.flv"), flvOf(FixtureAudio::Mp3, false, 3));
        QFile inputFile(input);
        QVERIFY(inputFile.open(QIODevice::ReadOnly));
        const QByteArray inputBefore = inputFile.readAll();
        const QString output = dir.filePath(QStringLiteral("report.mp3"));
        QFile::remove(output);
        QTemporaryFile report;
        QVERIFY(report.open());
        const int given = descriptor == QLatin1String("input")  ? inputFile.handle()
                          : descriptor == QLatin1String("file") ? report.handle()
                                                                : -1;
        // Number 3, the lowest a run's own file can take.
        constexpr int ReportDescriptor = 3;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setChildProcessModifier([given] {
            if (given < 0)
                ::close(ReportDescriptor);
            else if (given == ReportDescriptor)
                ::fcntl(given, F_SETFD, 0); // dup2 onto itself would keep close-on-exec
            else
                ::dup2(given, ReportDescriptor);
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OZMIRA_REPORT_FD"), QString::number(ReportDescriptor));
        process.setProcessEnvironment(environment);
        process.start(Converter, convertArguments(input, output));
        QVERIFY(process.waitForFinished(60000));
        const QString said = QString::fromUtf8(process.readAll());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, qPrintable(said));
        for (const QString& line : said.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith(QLatin1String("size=")), qPrintable(said));

        QFile mp3(output);
        QVERIFY(mp3.open(QIODevice::ReadOnly));
        const QByteArray start = mp3.read(64);
        QVERIFY2(start.startsWith("ID3"), start.left(16).toHex(' ').constData());
        const StrictDecoding decoding = decodeWithFfmpeg(output);
        QVERIFY2(decoding.complaints.isEmpty(), qPrintable(decoding.complaints));
        QVERIFY(decoding.samples.size() > 2 * 48000);
        QVERIFY(inputFile.seek(0));
        QVERIFY(inputFile.readAll() == inputBefore);
        QVERIFY(report.seek(0));
        const QByteArray reported = report.readAll();
        if (descriptor == QLatin1String("file"))
            QVERIFY2(reported.startsWith("confinement: "), reported.constData());
        else
            QVERIFY2(reported.isEmpty(), reported.constData());
    }

    // A reader of the progress gone, a file-size limit reached: each a failed write, with its
    // reason, and no cut-short file, also where the output is a link to it.
    void aFailedWriteFailsTheRunAndLeavesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("throughALink");
        QTest::addColumn<int>("threads");
        QTest::newRow("reader gone") << "reader" << false << 1;
        QTest::newRow("file-size limit") << "limit" << false << 1;
        QTest::newRow("file-size limit, output a link") << "limit" << true << 1;
        QTest::newRow("reader gone, three encoders") << "reader" << false << 3;
        QTest::newRow("file-size limit, three encoders") << "limit" << false << 3;
    }
    void aFailedWriteFailsTheRunAndLeavesNothing()
    {
        QFETCH(QString, kind);
        QFETCH(bool, throughALink);
        QFETCH(int, threads);
        const QString input = dir.filePath(QStringLiteral("crash.flv"));
        if (!QFile::exists(input))
            QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Pcm, false, 300)).empty());
        const QString target = dir.filePath(QStringLiteral("written.mp3"));
        QString output = target;
        if (throughALink) {
            output = dir.filePath(QStringLiteral("link.mp3"));
            QVERIFY(QFile::link(target, output));
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        if (kind == QLatin1String("limit")) {
            process.setChildProcessModifier([] {
                const rlimit limit{200000, 200000};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
            process.start(Converter, convertArguments(input, output, threads));
        } else {
            // The reader takes the first byte and goes; the shell tells the converter's end.
            process.start(QStringLiteral("bash"),
                          QStringList{QStringLiteral("-c"),
                                      QStringLiteral("\"$0\" \"$@\" | head -c 1 >/dev/null; "
                                                     "exit ${PIPESTATUS[0]}"),
                                      Converter} +
                              convertArguments(input, output, threads));
        }
        QVERIFY(process.waitForFinished(60000));
        const QByteArray seen = process.readAll();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        if (kind == QLatin1String("limit")) {
            const QStringList lines = QString::fromUtf8(seen).trimmed().split(QLatin1Char('\n'));
            QVERIFY2(lines.last().startsWith("Can't write '" + output + "': File too large"),
                     seen.constData());
        }
        QVERIFY(!QFile::exists(target));
        QCOMPARE(QFileInfo(output).isSymLink(), throughALink);
        QFile::remove(output);
    }

    // A failing disk under the input is a failure, not the input's end.
    void aReadErrorFailsTheRun()
    {
        const QString input =
            fixture(QStringLiteral("failing.flv"), flvOf(FixtureAudio::Pcm, false, 20));
        const QString output = dir.filePath(QStringLiteral("failing.mp3"));
        QFile::remove(output);
        const Run run = runConverter(
            convertArguments(input, output), "C.UTF-8", QString(), {},
            {QStringLiteral("LD_PRELOAD=" OZMIRA_TOOLS_DIR "/libfailing_read.so"),
             // Under AddressSanitizer its runtime would want to come first.
             "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0",
             "OZMIRA_FAIL_READ_PATH=" + input,
             QStringLiteral("OZMIRA_FAIL_READ_AFTER=%1").arg(QFileInfo(input).size() / 2)});
        QVERIFY2(run.exitCode > 0, qPrintable(run.output));
        const QStringList lines = run.output.trimmed().split(QLatin1Char('\n'));
        QVERIFY2(lines.last().startsWith("Can't read '" + input + "': "), qPrintable(run.output));
        QVERIFY(!QFile::exists(output));
    }

    // A single sample, a few, and the most one FLV tag can hold: each converts whole.
    void tinyAndHugeTagsConvertWhole_data()
    {
        QTest::addColumn<int>("samples");
        QTest::newRow("1 sample") << 1;
        QTest::newRow("21 samples") << 21;
        QTest::newRow("16,777,214 samples in one tag") << OneTagMostSamples;
    }
    void tinyAndHugeTagsConvertWhole()
    {
        QFETCH(int, samples);
        const QString input = dir.filePath(QStringLiteral("onetag.flv"));
        const QString output = dir.filePath(QStringLiteral("onetag.mp3"));
        QVERIFY(writeOneTagPcmFlv(input.toStdString(), samples).empty());
        const Run run = runConverter(convertArguments(input, output));
        QCOMPARE(run.exitCode, 0);
        const double seconds = samples / 5512.0;
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QVERIFY2(mp3.error.empty(), mp3.error.c_str());
        // At least one frame of audio, as long as the input; gapless players play its length.
        QVERIFY2(mp3.samples > 0 && std::abs(mp3.seconds() - seconds) < 3 * Mp3Frame,
                 qPrintable(QString::number(mp3.seconds())));
        const QList<double> times = progressTimes(run.output, separatorsFor("C.UTF-8"));
        QVERIFY2(!times.isEmpty() && std::abs(times.last() - seconds) < 3 * Mp3Frame,
                 qPrintable(run.output));
        QFile::remove(output);
    }

    // What is no regular file is refused at once, in and out: a FIFO nobody writes or reads,
    // a terminal or a pipe as standard input, a folder.
    void nonFilesAreRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("output"); // empty: a probe run
        QTest::newRow("probe of a FIFO") << "fifo"
                                         << "";
        QTest::newRow("FIFO as source") << "fifo"
                                        << "out.mp3";
        QTest::newRow("standard input as source") << "/dev/stdin"
                                                  << "out.mp3";
        QTest::newRow("probe of standard input") << "/dev/stdin"
                                                 << "";
        QTest::newRow("FIFO as output, no reader") << "video"
                                                   << "fifo";
        QTest::newRow("FIFO as output, a reader") << "video"
                                                  << "readfifo";
        QTest::newRow("folder as output") << "video"
                                          << "folder";
    }
    void nonFilesAreRefusedAtOnce()
    {
        QFETCH(QString, source);
        QFETCH(QString, output);
        const QString fifo = dir.filePath(QStringLiteral("waiting.fifo"));
        QFile::remove(fifo);
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        int reader = -1;
        if (output == QLatin1String("readfifo"))
            reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        const auto closeReader = qScopeGuard([reader] {
            if (reader >= 0)
                ::close(reader);
        });
        const QString video = dir.filePath(QStringLiteral("video.flv"));
        if (!QFile::exists(video))
            QVERIFY(writeFlv(video.toStdString(), flvOf(FixtureAudio::Mp3, false, 2)).empty());
        const QString folder = dir.filePath(QStringLiteral("folder.mp3"));
        QDir().mkpath(folder);
        const auto place = [&](const QString& name) {
            if (name == QLatin1String("fifo") || name == QLatin1String("readfifo"))
                return fifo;
            if (name == QLatin1String("video"))
                return video;
            if (name == QLatin1String("folder"))
                return folder;
            return name.startsWith(QLatin1Char('/')) ? name : dir.filePath(name);
        };
        QFile::remove(dir.filePath(QStringLiteral("out.mp3")));
        const QStringList arguments = output.isEmpty()
                                          ? QStringList{QStringLiteral("-i"), place(source)}
                                          : convertArguments(place(source), place(output));
        const Run run = runConverter(arguments);
        QVERIFY2(run.exitCode > 0, qPrintable(run.output));
        QCOMPARE(run.output.trimmed().count(QLatin1Char('\n')), 0);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out.mp3"))));
        struct stat status
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
        QVERIFY(QFileInfo(folder).isDir());
    }

    // Under every limit of memory the run either converts or keeps its contract, also with
    // several encoders on threads of their own.
    void lackOfMemoryKeepsTheContract_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("threads");
        QTest::newRow("one encoder") << 3.0 << 1;
        QTest::newRow("three encoders") << 40.0 << 3;
    }
    void lackOfMemoryKeepsTheContract()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer reserves terabytes of address space: no limit of it can hold");
#endif
        QFETCH(double, seconds);
        QFETCH(int, threads);
        const QString input = fixture(QStringLiteral("memory%1.flv").arg(threads),
                                      flvOf(FixtureAudio::Mp3, false, seconds));
        const QString output = dir.filePath(QStringLiteral("memory.mp3"));
        int converted = 0;
        int refused = 0;
        for (rlim_t megabytes = 120; megabytes <= 280; megabytes += 2) {
            QFile::remove(output);
            const Run run = runConverter(convertArguments(input, output, threads), "C.UTF-8",
                                         QString(), {RLIMIT_AS, megabytes << 20});
            const QString context = QStringLiteral("%1 MiB: %2").arg(megabytes).arg(run.output);
            if (run.exitCode == 0) {
                QVERIFY2(decodeAudio(output.toStdString()).error.empty(), qPrintable(context));
                ++converted;
            } else {
                QVERIFY2(run.exitCode > 0, qPrintable(context));
                // Where memory runs out midway, progress lines came before the one reason.
                const QStringList lines = run.output.trimmed().split(QLatin1Char('\n'));
                for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                    QVERIFY2(lines[i].startsWith(QLatin1String("size=")), qPrintable(context));
                QVERIFY2(!lines.last().isEmpty() && !lines.last().contains(QLatin1String("time=")),
                         qPrintable(context));
                QVERIFY2(!QFile::exists(output), qPrintable(context));
                ++refused;
            }
        }
        QVERIFY(converted > 0);
        QVERIFY(refused > 0);
    }

    // Where the encoders' threads cannot start (their stacks do not fit in the caller's limit
    // of address space), the reason says which could not start, and why.
    void threadsThatCannotStartSaySo_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::newRow("one segment") << 3.0;
        QTest::newRow("several segments") << 120.0;
    }
    void threadsThatCannotStartSaySo()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer reserves terabytes of address space: no limit of it can hold");
#endif
        QFETCH(double, seconds);
        const QString input = fixture(QStringLiteral("stacks%1.flv").arg(seconds),
                                      flvOf(FixtureAudio::Mp3, false, seconds));
        const QString output = dir.filePath(QStringLiteral("stacks.mp3"));
        QFile::remove(output);
        // 256 threads' stacks alone take more than that.
        const Run run = runConverter(convertArguments(input, output, 256), "C.UTF-8", QString(),
                                     {RLIMIT_AS, rlim_t{400} << 20});
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.output.trimmed().split(QLatin1Char('\n')).last(),
                 QStringLiteral("Can't start the encoding threads: Resource temporarily "
                                "unavailable."));
        QVERIFY(!QFile::exists(output));
    }

    // Every encoder of a run opens before its first frame, so that none meets a limit of
    // memory inside LAME's setup midway: with the setup failing from then on, a run of many
    // segments still converts; with one setup fewer, it fails at once, with its reason.
    void everyEncoderOpensBeforeTheFirstFrame_data()
    {
        QTest::addColumn<int>("setups");
        QTest::addColumn<bool>("converts");
        // The output's own encoder, and one more than the segments held at once.
        const int setups = 1 + planOf(3).encoders();
        QTest::newRow("as many setups as the run needs") << setups << true;
        QTest::newRow("one setup fewer") << setups - 1 << false;
    }
    void everyEncoderOpensBeforeTheFirstFrame()
    {
        QFETCH(int, setups);
        QFETCH(bool, converts);
        const QString input =
            fixture(QStringLiteral("setups.flv"), flvOf(FixtureAudio::Mp3, false, 60));
        const QString output = dir.filePath(QStringLiteral("setups.mp3"));
        QFile::remove(output);
        const Run run = runConverter(
            convertArguments(input, output, 3), "C.UTF-8", QString(), {},
            {QStringLiteral("LD_PRELOAD=" OZMIRA_TOOLS_DIR "/libscarce_lame.so"),
             "ASAN_OPTIONS=" + qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0",
             QStringLiteral("OZMIRA_LAME_SETUPS=%1").arg(setups)});
        if (converts) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            QVERIFY(decodeAudio(output.toStdString()).error.empty());
        } else {
            QVERIFY2(run.exitCode > 0, qPrintable(run.output));
            QCOMPARE(run.output.trimmed(),
                     QStringLiteral("Can't start the MP3 encoder: Cannot allocate memory."));
            QVERIFY(!QFile::exists(output));
        }
    }

    // Several encoders at once make an MP3 that a strict decoder, mp3val and a listener cannot
    // tell from one encoder's, from a programme of tones, noise bursts, attacks and silence and
    // from clicks too dense for any block to be long; where every boundary joined by identity,
    // the very bytes of one encoder's.
    void severalEncodersSoundLikeOne_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("seconds");
        const int programme = int(FixtureSignal::Programme);
        const int clicks = int(FixtureSignal::Clicks);
        QTest::newRow("programme, one encoder per core") << 0 << programme << 150;
        QTest::newRow("programme, three encoders") << 3 << programme << 150;
        QTest::newRow("dense clicks, one encoder per core") << 0 << clicks << 100;
        QTest::newRow("dense clicks, three encoders") << 3 << clicks << 100;
    }
    void severalEncodersSoundLikeOne()
    {
        QFETCH(int, threads);
        QFETCH(int, signal);
        QFETCH(int, seconds);
        const QString name = QStringLiteral("signal%1").arg(signal);
        const QString input = dir.filePath(name + QStringLiteral(".flv"));
        const QString single = dir.filePath(name + QStringLiteral("-single.mp3"));
        if (!QFile::exists(input)) {
            FlvFixtureOptions options = flvOf(FixtureAudio::Pcm, false, seconds);
            options.sampleRate = 44100;
            options.channels = 2;
            options.signal = FixtureSignal(signal);
            QVERIFY(writeFlv(input.toStdString(), options).empty());
            const Run run = runConverter(convertArguments(input, single, 1));
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        }
        const QString several = dir.filePath(name + QStringLiteral("-several.mp3"));
        QTemporaryFile reportFile;
        QVERIFY(reportFile.open());
        const Run run = runConverter(convertArguments(input, several, threads), "C.UTF-8",
                                     QString(), {}, {}, reportFile.handle());
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QVERIFY(reportFile.seek(0));
        const QString report = QString::fromUtf8(reportFile.readAll());
        const auto joins =
            QRegularExpression(QStringLiteral("joins: (\\d+) by identity \\(\\d+ with the stuffing "
                                              "flipped\\), (\\d+) by the reservoir, (\\d+) none; "
                                              "segments of (\\d+) frames"))
                .match(report);
        // The segments shrink towards the end the file tells.
        const SegmentPlan plan = planOf(threads, seconds * 48000 / 1152);
        if (threads != 1 && QThread::idealThreadCount() > 1) {
            QVERIFY2(joins.hasMatch(), qPrintable(report));
            QCOMPARE(joins.captured(4).toLongLong(), plan.layout().segmentFrames);
            QCOMPARE(joins.captured(1).toInt() + joins.captured(2).toInt() +
                         joins.captured(3).toInt(),
                     int(boundariesOf(plan, seconds * 48000).size()));
        }
        // Every boundary joined by identity: the file is one encoder's, byte for byte.
        const bool identical = !joins.hasMatch() || (joins.captured(2) == QLatin1String("0") &&
                                                     joins.captured(3) == QLatin1String("0"));
        if (identical) {
            QFile a(single);
            QFile b(several);
            QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
            QVERIFY2(a.readAll() == b.readAll(), qPrintable(report));
        }

        const StrictDecoding source = decodeWithFfmpeg(input);
        QVERIFY2(source.complaints.isEmpty(), qPrintable(source.complaints));
        std::vector<float> decoded[2];
        std::size_t frames[2] = {};
        for (int i = 0; i < 2; ++i) {
            decodeStrictly(i == 0 ? single : several, decoded[i], frames[i]);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(frames[1], frames[0]);
        QCOMPARE(infoFramesAndGap(several), infoFramesAndGap(single));
        QVERIFY(infoFramesAndGap(single).first > 0);
        // Gapless: both as long as the source, to the sample.
        QCOMPARE(decoded[0].size(), source.samples.size());
        QCOMPARE(decoded[1].size(), source.samples.size());

        const std::size_t length = source.samples.size() / 2;
        const double overall[2] = {snr(decoded[0], source.samples, 0, length),
                                   snr(decoded[1], source.samples, 0, length)};
        QVERIFY2(std::abs(overall[1] - overall[0]) <= 0.05,
                 qPrintable(QStringLiteral("%1 dB against %2 dB").arg(overall[1]).arg(overall[0])));
        int windows = 0;
        judgeAroundBoundaries(decoded, source.samples, length, plan, windows);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(windows > 20 || identical);
    }

    // A stream that ends where a segment's samples end (a whole number of segments and the
    // tail), or a frame either side of it, comes out whole: every sample, and the Info tag's
    // padding. At 44.1 kHz throughout, so that no resampler rounds the length.
    void everySampleComesOutWhereTheStreamEndsOnASegment_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("frames");
        // Under four segments' worth, four encoders get segments of the shortest length.
        const int segment = int(SegmentedEncoder::DefaultLayout.shortestFrames);
        const int tail = int(SegmentedEncoder::DefaultLayout.tailFrames);
        for (const int threads : {1, 4}) {
            for (const int segments : {1, 3}) {
                for (const int off : {-1, 0, 1}) {
                    QTest::addRow("%d encoders, %d segments and the tail %+d", threads, segments,
                                  off)
                        << threads << segments * segment + tail + off;
                }
            }
        }
    }
    void everySampleComesOutWhereTheStreamEndsOnASegment()
    {
        QFETCH(int, threads);
        QFETCH(int, frames);
        constexpr int Rate = 44100;
        FlvFixtureOptions options = flvOf(FixtureAudio::Pcm, false, frames * 1152.0 / Rate);
        options.sampleRate = Rate;
        options.channels = 2;
        options.signal = FixtureSignal::Programme;
        const QString input = fixture(QStringLiteral("frames%1.flv").arg(frames), options);
        const QString output = dir.filePath(QStringLiteral("frames.mp3"));
        QStringList arguments = convertArguments(input, output, threads);
        arguments[arguments.indexOf(QStringLiteral("-ar")) + 1] = QString::number(Rate);
        const Run run = runConverter(arguments);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const StrictDecoding decoding = decodeWithFfmpeg(output, {}, Rate);
        QVERIFY2(decoding.complaints.isEmpty(), qPrintable(decoding.complaints));
        QCOMPARE(qint64(decoding.samples.size()), 2 * qint64(frames) * 1152);
        // The frames hold the encoder's delay, the samples and the padding, to the sample.
        const auto [infoFrames, gap] = infoFramesAndGap(output);
        QCOMPARE(qint64(infoFrames) * 1152,
                 qint64(gap >> 12) + qint64(frames) * 1152 + (gap & 0xfff));
    }

    // A device at the output path is refused, never removed or written to.
    void aFullDeviceStopsTheRunAndStays()
    {
        const QString input = dir.filePath(QStringLiteral("long.flv"));
        if (!QFile::exists(input))
            QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Pcm, false, 240)).empty());
        const QString device = dir.filePath(QStringLiteral("full.mp3"));
        // The same device as /dev/full: every write fails with "no space left".
        if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 7)) != 0)
            QSKIP("making a device node needs the right to");
        const Run run = runConverter(convertArguments(input, device));
        QVERIFY(run.exitCode > 0);
        const QStringList lines = run.output.trimmed().split(QLatin1Char('\n'));
        QVERIFY2(lines.last().startsWith(QLatin1String("Can't write")), qPrintable(run.output));
        const QList<double> times = progressTimes(run.output, separatorsFor("C.UTF-8"));
        QVERIFY2(times.isEmpty() || times.last() < 30, qPrintable(run.output));
        struct stat status
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(device).constData(), &status), 0);
        QVERIFY(S_ISCHR(status.st_mode));
    }

    void probeShowsTheDuration_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<QString>("durationText");
        QTest::newRow("C") << QByteArray("C.UTF-8") << "00:00:05.";
        QTest::newRow("German") << QByteArray("de_DE.UTF-8") << "00:00:05,";
        QTest::newRow("Finnish") << QByteArray("fi_FI.UTF-8") << "00.00.05,";
    }
    void probeShowsTheDuration()
    {
        QFETCH(QByteArray, locale);
        QFETCH(QString, durationText);
        const QString input =
            fixture(QStringLiteral("probe.flv"), flvOf(FixtureAudio::Mp3, true, 5.5));
        const Run run = runConverter({QStringLiteral("-i"), input}, locale);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.output.contains(QStringLiteral("  Duration: ") + durationText),
                 qPrintable(run.output));
        QVERIFY(run.output.contains(QStringLiteral("Audio: mp3")));
        QVERIFY(run.output.contains(QStringLiteral("Video: flv1")));

        const RegionalSeparators separators = separatorsFor(locale);
        QCOMPARE(durationFromProbeText(run.output, separators), 5u);
    }

    void probeRefusesWhatItCannotRead()
    {
        const QString input = dir.filePath(QStringLiteral("random.flv"));
        QVERIFY(writeRandomFile(input.toStdString(), 50000, 7));
        const Run run = runConverter({QStringLiteral("-i"), input});
        QVERIFY(run.exitCode != 0);
        QCOMPARE(run.output.trimmed().count(QLatin1Char('\n')), 0);
    }

    // The time rises to the duration and never runs ahead of the audio in the file: each
    // line's size, over its time, is the MP3's bit rate at least.
    void progressRisesToTheDuration_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::addColumn<int>("threads");
        QTest::newRow("C") << QByteArray("C.UTF-8") << 0;
        QTest::newRow("French") << QByteArray("fr_FR.UTF-8") << 0;
        QTest::newRow("C, one encoder") << QByteArray("C.UTF-8") << 1;
        QTest::newRow("C, three encoders") << QByteArray("C.UTF-8") << 3;
    }
    void progressRisesToTheDuration()
    {
        QFETCH(QByteArray, locale);
        QFETCH(int, threads);
        const QString input = dir.filePath(QStringLiteral("long.flv"));
        if (!QFile::exists(input))
            QVERIFY(writeFlv(input.toStdString(), flvOf(FixtureAudio::Pcm, false, 240)).empty());
        const QString output = dir.filePath(QStringLiteral("long.mp3"));
        const Run run = runConverter(convertArguments(input, output, threads), locale);
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));

        const RegionalSeparators separators = separatorsFor(locale);
        const QList<double> times = progressTimes(run.output, separators);
        QVERIFY2(times.size() >= 3, qPrintable(run.output));
        // However quickly the run goes, a line comes at least every 30 s of audio.
        for (qsizetype i = 1; i < times.size(); ++i) {
            QVERIFY(times[i] >= times[i - 1]);
            QVERIFY2(times[i] - times[i - 1] <= 30.05, qPrintable(run.output));
        }
        QVERIFY(times.first() < 240);
        QVERIFY2(std::abs(times.last() - 240) < 0.1, qPrintable(run.output));
        QVERIFY(!times.contains(-1));
        static const QRegularExpression sizeAndTime(
            QStringLiteral("size=\\s*(\\d+)kB time=(\\S+) bitrate="));
        for (const QString& line : run.output.split(QLatin1Char('\n'))) {
            const auto match = sizeAndTime.match(line);
            if (!match.hasMatch())
                continue;
            const double seconds = readDecimal(match.captured(2), separators).value_or(-1);
            QVERIFY2(match.captured(1).toDouble() * 1024 * 8 >= seconds * 128000 - 8192,
                     qPrintable(line));
        }
    }

    void failuresLeaveNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing input") << "missing";
        QTest::newRow("line breaks in the names") << "newline";
        QTest::newRow("random bytes") << "random";
        QTest::newRow("empty file") << "empty";
        QTest::newRow("no audio") << "noaudio";
        QTest::newRow("cut inside the header") << "header";
        QTest::newRow("output folder missing") << "nofolder";
        QTest::newRow("unknown option") << "option";
        QTest::newRow("other codec") << "codec";
        QTest::newRow("bad bit rate") << "bitrate";
        QTest::newRow("bit rate beyond range") << "overflow";
        QTest::newRow("thread count not a number") << "threads:two";
        QTest::newRow("thread count negative") << "threads:-2";
        QTest::newRow("thread count too large") << "threads:257";
    }
    void failuresLeaveNoFile()
    {
        QFETCH(QString, kind);
        QString input = dir.filePath(QStringLiteral("bad.flv"));
        QString output = dir.filePath(QStringLiteral("bad.mp3"));
        QFile::remove(input);
        QFile::remove(output);
        if (kind == QLatin1String("newline")) {
            input = dir.filePath(QStringLiteral("two\nlines.flv"));
            output = dir.filePath(QStringLiteral("two\r\nlines.mp3"));
        }
        QStringList arguments = convertArguments(input, output);
        if (kind == QLatin1String("random"))
            QVERIFY(writeRandomFile(input.toStdString(), 100000, 3));
        else if (kind == QLatin1String("empty"))
            QVERIFY(writeRandomFile(input.toStdString(), 0, 3));
        else if (kind == QLatin1String("noaudio"))
            fixture(QStringLiteral("bad.flv"), flvOf(FixtureAudio::None, true, 2));
        else if (kind == QLatin1String("header")) {
            fixture(QStringLiteral("bad.flv"), flvOf(FixtureAudio::Mp3, false, 2));
            QVERIFY(truncateFile(input.toStdString(), 20));
        } else if (kind != QLatin1String("missing") && kind != QLatin1String("newline"))
            fixture(QStringLiteral("bad.flv"), flvOf(FixtureAudio::Mp3, false, 2));
        if (kind == QLatin1String("nofolder")) {
            output = dir.filePath(QStringLiteral("nowhere/bad.mp3"));
            arguments.last() = output;
        } else if (kind == QLatin1String("option")) {
            arguments.insert(2, QStringLiteral("-frobnicate"));
        } else if (kind == QLatin1String("codec")) {
            arguments[arguments.indexOf(QStringLiteral("libmp3lame"))] = QStringLiteral("aac");
        } else if (kind == QLatin1String("bitrate")) {
            arguments[arguments.indexOf(QStringLiteral("128000"))] = QStringLiteral("12x");
        } else if (kind.startsWith(QLatin1String("threads:"))) {
            arguments = QStringList{QStringLiteral("-threads"), kind.section(QLatin1Char(':'), 1)} +
                        arguments;
        } else if (kind == QLatin1String("overflow")) {
            // Times 1,000 this wraps to 128,000 in 64 bits.
            arguments[arguments.indexOf(QStringLiteral("128000"))] =
                QStringLiteral("2305843009213694080k");
        }
        const Run run = runConverter(arguments);
        QVERIFY(run.exitCode > 0);
        QCOMPARE(run.output.trimmed().count(QLatin1Char('\n')), 0);
        QVERIFY(!run.output.trimmed().isEmpty());
        QVERIFY(!QFile::exists(output));
    }

    // Cut anywhere, a video either converts into an MP3 that plays or fails leaving nothing.
    void cutAnywhereConvertsOrLeavesNothing()
    {
        const QString whole =
            fixture(QStringLiteral("whole.flv"), flvOf(FixtureAudio::Mp3, false, 2));
        const QString input = dir.filePath(QStringLiteral("cut.flv"));
        const QString output = dir.filePath(QStringLiteral("cut.mp3"));
        int undecodable = 0;
        for (int bytes = 100; bytes <= 600; bytes += 10) {
            QFile::remove(input);
            QVERIFY(QFile::copy(whole, input));
            QVERIFY(truncateFile(input.toStdString(), std::uint64_t(bytes)));
            const Run run = runConverter(convertArguments(input, output));
            if (run.exitCode == 0) {
                QVERIFY2(decodeAudio(output.toStdString()).error.empty(), qPrintable(run.output));
                QFile::remove(output);
            } else {
                QVERIFY2(!QFile::exists(output), qPrintable(run.output));
                undecodable += run.output.startsWith(QLatin1String("No audio could be decoded"));
            }
        }
        // Some cuts keep the audio stream's header but not one whole frame.
        QVERIFY(undecodable > 0);
    }

    void damagedInputConvertsWhatDecodes_data()
    {
        QTest::addColumn<bool>("truncated");
        QTest::newRow("truncated") << true;
        QTest::newRow("damaged inside") << false;
    }
    void damagedInputConvertsWhatDecodes()
    {
        QFETCH(bool, truncated);
        const QString input =
            fixture(QStringLiteral("damaged.flv"), flvOf(FixtureAudio::Mp3, true, 10));
        const qint64 size = QFile(input).size();
        if (truncated)
            QVERIFY(truncateFile(input.toStdString(), std::uint64_t(size / 2)));
        else
            QVERIFY(damageFile(input.toStdString(), std::uint64_t(size / 2), 300));
        const QString output = dir.filePath(QStringLiteral("damaged.mp3"));
        const Run run = runConverter(convertArguments(input, output));
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const double seconds = decodeAudio(output.toStdString()).seconds();
        if (truncated)
            QVERIFY2(seconds > 3.5 && seconds < 6.5, qPrintable(QString::number(seconds)));
        else
            QVERIFY2(seconds > 8.5 && seconds < 10.5, qPrintable(QString::number(seconds)));
    }

    // -y is needed only to replace an output that exists; without it that one is refused and
    // left as it was.
    void overwritesOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("new, without -y") << false << false;
        QTest::newRow("new, with -y") << false << true;
        QTest::newRow("existing, without -y") << true << false;
        QTest::newRow("existing, with -y") << true << true;
    }
    void overwritesOnlyWhenAsked()
    {
        QFETCH(bool, exists);
        QFETCH(bool, overwrite);
        const QString input = dir.filePath(QStringLiteral("keep.flv"));
        if (!QFile::exists(input))
            fixture(QStringLiteral("keep.flv"), flvOf(FixtureAudio::Mp3, false, 1));
        const QString output = dir.filePath(QStringLiteral("keep.mp3"));
        QFile::remove(output);
        if (exists)
            QVERIFY(writeFile(output, "precious"));

        QStringList arguments = convertArguments(input, output);
        if (!overwrite)
            arguments.removeAll(QStringLiteral("-y"));
        const Run run = runConverter(arguments);
        if (exists && !overwrite) {
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.output.trimmed(),
                     "The output '" + output + "' exists already; -y overwrites it.");
            QFile kept(output);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("precious"));
        } else {
            QVERIFY2(run.exitCode == 0, qPrintable(run.output));
            QVERIFY(decodeAudio(output.toStdString()).error.empty());
        }
    }

    void takesOtherValuesAndPathsLikeOptions()
    {
        fixture(QStringLiteral("-dash.flv"), flvOf(FixtureAudio::Aac, false, 2));
        // The output is the last argument by its place, whatever it begins with.
        const QString output = dir.filePath(QStringLiteral("-mono.mp3"));
        const Run run =
            runConverter({QStringLiteral("-i"), QStringLiteral("-dash.flv"), QStringLiteral("-y"),
                          QStringLiteral("-ab"), QStringLiteral("64k"), QStringLiteral("-ar"),
                          QStringLiteral("22050"), QStringLiteral("-ac"), QStringLiteral("1"),
                          QStringLiteral("-mono.mp3")},
                         "C.UTF-8", dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        const DecodedAudio mp3 = decodeAudio(output.toStdString());
        QCOMPARE(mp3.sampleRate, 22050);
        QCOMPARE(mp3.channels, 1);
        QCOMPARE(mp3.bitRate, 64000);
    }

    void keepsTheTags()
    {
        FlvFixtureOptions options = flvOf(FixtureAudio::Mp3, false, 1);
        options.metadata = {{"title", "Night Song"},
                            {"artist", "Zoë"},
                            {"album", "Live"},
                            {"comment", "taped"},
                            {"copyright", "not copied"}};
        const QString input = fixture(QStringLiteral("tags.flv"), options);
        const QString output = dir.filePath(QStringLiteral("tags.mp3"));
        QCOMPARE(runConverter(convertArguments(input, output)).exitCode, 0);
        DecodedAudio mp3 = decodeAudio(output.toStdString());
        QCOMPARE(mp3.tags["title"], std::string("Night Song"));
        QCOMPARE(mp3.tags["artist"], std::string("Zoë"));
        QCOMPARE(mp3.tags["album"], std::string("Live"));
        QCOMPARE(mp3.tags["comment"], std::string("taped"));
        QVERIFY(!mp3.tags.count("copyright"));
    }
};

QTEST_GUILESS_MAIN(ConverterTest)
#include "tst_converter.moc"
