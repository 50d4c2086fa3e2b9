/*
 * Runs a program as a separate process and gathers its output for a test. Both output streams end
 * up in buffers that readAvailable fills; the queries and waits call it themselves, so their
 * answers include what has arrived by then. waitForLine searches whole lines, while waitForExit
 * turns the way the process ended into one number. runProgram is the one-shot form: it feeds the
 * input, waits for the end and returns both streams.
 */
#include "child_process.h"

#include <QDeadlineTimer>

#include <stdexcept>

namespace station::testing {

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment) {
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process.setProcessEnvironment(env);
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.start();
    m_started = m_process.waitForStarted(10000);
}

ChildProcess::~ChildProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        kill();
    }
}

// Bytes are decoded only once a whole line is there, so a UTF-8 character split between two reads
// stays intact. After "ab\ncd", "ab" becomes a line and "cd" waits in m_partial; a last line
// without a newline stays there.
void ChildProcess::readAvailable() {
    m_stderr += m_process.readAllStandardError();
    m_partial += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_partial.left(end)));
        m_partial.remove(0, end + 1);
    }
}

bool ChildProcess::waitForLine(const QString& contains, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // Starts at zero, so a line collected before this call counts too, then keeps its place so
    // that no line is searched twice.
    qsizetype checked = 0;
    for (;;) {
        readAvailable();
        for (; checked < m_lines.size(); ++checked) {
            if (m_lines[checked].contains(contains)) {
                return true;
            }
        }
        // Output may have come since the search above, so one last read precedes giving up.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            readAvailable();
            for (; checked < m_lines.size(); ++checked) {
                if (m_lines[checked].contains(contains)) {
                    return true;
                }
            }
            return false;
        }
        // At most 100 ms per wait, so the deadline and the process state are tested again even
        // when nothing arrives.
        m_process.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 100)));
    }
}

int ChildProcess::countLines(const QString& contains) {
    readAvailable();
    int count = 0;
    for (const QString& line : m_lines) {
        count += line.contains(contains) ? 1 : 0;
    }
    return count;
}

QStringList ChildProcess::lines() {
    readAvailable();
    return m_lines;
}

QString ChildProcess::standardError() {
    readAvailable();
    return QString::fromUtf8(m_stderr);
}

void ChildProcess::write(const QByteArray& text) {
    m_process.write(text);
    m_process.waitForBytesWritten(5000);
}

void ChildProcess::terminate() {
    m_process.terminate();
    waitForExit();
}

void ChildProcess::kill() {
    m_process.kill();
    m_process.waitForFinished(10000);
    readAvailable();
}

int ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    // waitForFinished returns false for a process that has already ended; without the state test a
    // normal exit would read as -1.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(static_cast<int>(timeout.count()))) {
        return -1;
    }
    readAvailable();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

ProgramRun runProgram(const QString& name, const QStringList& arguments, const QByteArray& input,
                      std::chrono::milliseconds timeout) {
    QProcess process;
    process.start(programPath(name), arguments);
    if (!process.waitForStarted(10000)) {
        throw std::runtime_error("cannot start " + name.toStdString());
    }
    process.write(input);
    // Gives the program its end of input; one that reads to the end would otherwise wait until the
    // timeout.
    process.closeWriteChannel();
    ProgramRun run;
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        // exitCode keeps its -1 on this path, and what was printed before the kill is still
        // collected below.
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
}  // namespace station::testing
