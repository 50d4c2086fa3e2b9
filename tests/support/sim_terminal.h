#pragma once

#include "child_process.h"
#include "event_loop.h"
#include "loopback.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace station::testing {

// terminal-sim on a loopback address of this test's own, port 4370, with its stored log in a temporary file of its
// own ("ENROLL YYYY-MM-DD HH:MM:SS" a line) that the test may fill first. Throws when the simulator does not start.
class SimTerminal {
public:
    explicit SimTerminal(const QByteArray& preloadedLog = {}, const QStringList& extraArguments = {});

    const QString& address() const { return m_address; }
    // The log file as the simulator saved it after its last change.
    QString logPath() const { return m_dir.filePath(QStringLiteral("terminal.log")); }
    ChildProcess& process() { return *m_process; }

    // Writes a command to its standard input and returns at once.
    void send(const QString& line);
    // Writes a command and waits until the simulator has carried it out (an echo sent after it comes back);
    // throws when it does not.
    void command(const QString& line);
    // Writes a command and waits for a new line (beyond those seen so far) containing `done`; a test failure
    // when none comes.
    void command(const QString& text, const QString& done);
    // The lines of its output so far that contain the text.
    int countOutput(const QString& contains) { return m_process->countLines(contains); }
    // Waits until that many lines contain the text.
    bool waitForCount(const QString& contains, int wanted,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The stored log as the simulator prints it now.
    QStringList storedLog();

private:
    QTemporaryDir m_dir;
    QString m_address;
    std::unique_ptr<ChildProcess> m_process;
    int m_syncs = 0;
};

}  // namespace station::testing
