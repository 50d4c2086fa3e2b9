/*
 * Runs the simulator as a child process, driving it through standard input and following it
 * through its output lines. Since input and output are separate streams, each waiting call ties a
 * command to a line that can appear only afterwards: a numbered echo, or one more match than
 * before. The constructor returns only once the simulator has reported that it listens.
 */
#include "sim_terminal.h"

#include "terminal_types.h"

#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>

namespace station::testing {

using namespace std::chrono_literals;

SimTerminal::SimTerminal(const QByteArray& preloadedLog, const QStringList& extraArguments)
    : m_address(uniqueLoopbackAddress()) {
    if (!m_dir.isValid()) {
        throw std::runtime_error("terminal-sim: no temporary folder");
    }
    // The file object goes out of scope at the end of this block, which flushes and closes it
    // before the simulator is launched.
    if (!preloadedLog.isEmpty()) {
        QFile file(logPath());
        if (!file.open(QIODevice::WriteOnly) || file.write(preloadedLog) != preloadedLog.size()) {
            throw std::runtime_error("terminal-sim: cannot write " + logPath().toStdString());
        }
    }
    const QStringList arguments = {QStringLiteral("--listen"), m_address,
                                   QStringLiteral("--port"),   QString::number(kTerminalPort),
                                   QStringLiteral("--log"),    logPath()};
    m_process = std::make_unique<ChildProcess>(programPath(QStringLiteral("terminal-sim")), arguments + extraArguments);
    if (!m_process->waitForLine(QStringLiteral("listening "), 20s)) {
        throw std::runtime_error("terminal-sim did not start: " + m_process->standardError().toStdString());
    }
}

void SimTerminal::send(const QString& line) {
    m_process->write(line.toUtf8() + '\n');
}

void SimTerminal::command(const QString& line) {
    // The echo comes back only after every earlier command has been carried out.
    const QString token = QStringLiteral("synced %1.").arg(++m_syncs);
    // Both lines go out at once; the token's number, taken from m_syncs, is new for each call, so
    // an earlier echo cannot be mistaken for this one.
    send(line);
    send(QStringLiteral("echo ") + token);
    if (!m_process->waitForLine(token, 15s)) {
        throw std::runtime_error("terminal-sim did not carry out: " + line.toStdString());
    }
}

void SimTerminal::command(const QString& text, const QString& done) {
    // Counted before sending, so older matches do not satisfy the wait: with 2 such lines already
    // there, it waits for the third.
    const int before = m_process->countLines(done);
    send(text);
    ASSERT_TRUE(waitForCount(done, before + 1)) << "no \"" << done.toStdString() << "\" after \"" << text.toStdString()
                                                << "\"; lines: " << m_process->lines().join(u" | ").toStdString();
}

bool SimTerminal::waitForCount(const QString& contains, int wanted, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // The count is checked before the deadline, so a number already reached gives true even with a
    // timeout of zero.
    while (m_process->countLines(contains) < wanted) {
        if (deadline.hasExpired()) {
            return false;
        }
        // No output line holds a line break: this only reads what comes for a moment.
        m_process->waitForLine(QStringLiteral("\n"), 20ms);
    }
    return true;
}

QStringList SimTerminal::storedLog() {
    // The closing dot ends the number: without it, a search for sync-1 would also match sync-12.
    const QString marker = QStringLiteral("sync-%1.").arg(++m_syncs);
    command(QStringLiteral("echo ") + marker, marker);
    command(QStringLiteral("log"), QStringLiteral("end of log"));
    QStringList lines = m_process->lines();
    // Earlier listings are still among the lines, so the cut starts after this call's marker. From
    // sync-3., A, B, end of log, the result is A, B.
    lines = lines.mid(lines.lastIndexOf(marker) + 1);
    return lines.mid(0, lines.indexOf(QStringLiteral("end of log")));
}

}  // namespace station::testing
