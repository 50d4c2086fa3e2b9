#pragma once

#include "child_process.h"
#include "loopback.h"
#include "terminal_control.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace station::testing {

// terminal-sim on a loopback address of this test's own, port 4370, with its stored log in a temporary file that
// the test may fill first.
class SimTerminal {
public:
    explicit SimTerminal(const QByteArray& preloadedLog = {}, const QStringList& extraArguments = {})
        : m_address(uniqueLoopbackAddress()) {
        if (!preloadedLog.isEmpty()) {
            QFile file(logPath());
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(preloadedLog) == preloadedLog.size());
        }
        QStringList arguments = {QStringLiteral("--listen"), m_address,
                                 QStringLiteral("--port"),   QString::number(kTerminalPort),
                                 QStringLiteral("--log"),    logPath()};
        m_process =
            std::make_unique<ChildProcess>(programPath(QStringLiteral("terminal-sim")), arguments + extraArguments);
        EXPECT_TRUE(m_process->started());
        EXPECT_TRUE(m_process->waitForLine(QStringLiteral("listening "))) << m_process->standardError().toStdString();
    }

    QString address() const { return m_address; }
    QString logPath() const { return m_dir.filePath(QStringLiteral("terminal.log")); }
    ChildProcess& process() { return *m_process; }

    // Sends one command and waits for a new line (beyond those seen so far) that shows it was done.
    void command(const QString& text, const QString& done) {
        const int before = m_process->countLines(done);
        m_process->write((text + u'\n').toUtf8());
        ASSERT_TRUE(waitForCount(done, before + 1))
            << "no \"" << done.toStdString() << "\" after \"" << text.toStdString()
            << "\"; lines: " << m_process->lines().join(u" | ").toStdString();
    }
    int count(const QString& contains) { return m_process->countLines(contains); }
    // Waits until that many lines contain the text.
    bool waitForCount(const QString& contains, int wanted,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        QDeadlineTimer deadline(timeout);
        while (m_process->countLines(contains) < wanted) {
            if (deadline.hasExpired()) {
                return false;
            }
            // No output line holds a line break: this only reads what comes for a moment.
            m_process->waitForLine(QStringLiteral("\n"), std::chrono::milliseconds(20));
        }
        return true;
    }

    // The stored log as the simulator prints it now.
    QStringList storedLog() {
        const QString marker = QStringLiteral("sync-%1.").arg(++m_syncs);
        command(QStringLiteral("echo ") + marker, marker);
        command(QStringLiteral("log"), QStringLiteral("end of log"));
        QStringList lines = m_process->lines();
        lines = lines.mid(lines.lastIndexOf(marker) + 1);
        return lines.mid(0, lines.indexOf(QStringLiteral("end of log")));
    }

private:
    QTemporaryDir m_dir;
    QString m_address;
    std::unique_ptr<ChildProcess> m_process;
    int m_syncs = 0;
};

// Runs the event loop until the condition holds or the time is up; the condition's last value.
inline bool spinUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for a while, for checks that something does not happen.
inline void spinFor(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

}  // namespace station::testing
