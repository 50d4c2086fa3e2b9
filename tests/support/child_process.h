#pragma once

#include "program_path.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace station::testing {

// A program of the project run for a test: started in its own process, its standard output collected line by
// line, stopped (by its PID) when the object goes.
class ChildProcess {
public:
    ChildProcess(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }

    // Waits until a line of standard output contains the text; true when it came in time. Lines read while
    // waiting stay in lines().
    bool waitForLine(const QString& contains, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Counts the lines seen so far that contain the text.
    int countLines(const QString& contains);
    QStringList lines();
    QString standardError();

    void write(const QByteArray& text);  // to its standard input
    void terminate();                    // SIGTERM, then waits for the exit
    void kill();                         // SIGKILL, then waits for the exit
    // Waits for the exit; the exit code, or -1 when it did not end in time or crashed.
    int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    void readAvailable();

    QProcess m_process;
    bool m_started = false;
    QByteArray m_partial;
    QStringList m_lines;
    QByteArray m_stderr;
};

struct ProgramRun {
    int exitCode = -1;  // -1 when it crashed or did not end in time
    QString out;
    QString err;
};

// Runs one of our programs to its end with the given standard input; throws when it cannot start.
ProgramRun runProgram(const QString& name, const QStringList& arguments, const QByteArray& input = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace station::testing
