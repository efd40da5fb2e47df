#pragma once

// While QApplication starts: Qt ends the process with abort() and a core dump when no
// platform plugin starts, after lines that only a Qt developer reads. One line instead, and
// exit code 1; the lines Qt says meanwhile are said after a start that works. Qt may say
// them from any of its threads. One at a time.
class StartingMessages
{
public:
    StartingMessages();
    ~StartingMessages();
    StartingMessages(const StartingMessages&) = delete;
    StartingMessages& operator=(const StartingMessages&) = delete;
};
