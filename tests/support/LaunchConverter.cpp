// Starts one conversion run as the window does and waits for it: LAUNCH APPDIR SOURCE OUTPUT.
// It prints the converter's process id on a line of its own. A test kills this launcher to
// see what the converter does when the program that started it dies.

#include "runner/ConverterContract.h"
#include "runner/ConverterProcess.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: launch_converter APPDIR SOURCE OUTPUT\n");
        return 2;
    }
    ConverterProcess run;
    if (!run.start(conversionCommand(arguments[1], arguments[2], arguments[3])))
        return 1;
    std::printf("%lld\n", static_cast<long long>(run.processId()));
    std::fflush(stdout);
    while (run.isRunning())
        run.output()->waitForReadyRead(1000), run.output()->readAll();
    return 0;
}
