#pragma once

#include <QList>
#include <QProcess>
#include <QString>

// What the launch_job tool says while it runs a job: every line, and the converter runs the
// job started (its "converter PID" lines).
struct LaunchedJobLines
{
    QString said;
    QList<qint64> runs;

    // Takes the lines the tool has written so far; true once it has ended.
    bool read(QProcess& program)
    {
        while (program.canReadLine()) {
            const QString line = QString::fromLocal8Bit(program.readLine()).trimmed();
            said += line + QLatin1Char('\n');
            if (line.startsWith(QLatin1String("converter ")) && line.mid(10).toLongLong() > 0)
                runs.append(line.mid(10).toLongLong());
        }
        return program.state() == QProcess::NotRunning;
    }
};
