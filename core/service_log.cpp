#include "service_log.h"

#include "clock.h"
#include "text.h"

#include <QtGlobal>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace station {

// What the caller's thread and the writing thread share; the writing thread holds it as long as it runs.
struct LineWriter::Shared {
    // A queued line, or (lines empty, dropped > 0) the place where lines were dropped.
    struct Entry {
        QByteArray line;
        qint64 dropped = 0;
    };

    int fd;
    QString source;
    qsizetype maxBytes;
    bool journal = false;
    DroppedLinesNote note;
    std::mutex mutex;
    std::condition_variable wake;     // to the writer: something to write, or quit
    std::condition_variable written;  // to flush(): the queue has moved on
    std::deque<Entry> queue;
    qsizetype queuedBytes = 0;
    quint64 enqueued = 0;  // entries ever queued
    quint64 done = 0;      // entries ever taken and written (or given up on)
    bool quit = false;
    bool broken = false;    // the reader is gone for good: everything later is dropped
    bool dropping = false;  // the last queued entry is a note of dropped lines, still counting

    void run();
    bool writeAll(const QByteArray& bytes);
};

bool LineWriter::Shared::writeAll(const QByteArray& bytes) {
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        if (n > 0) {
            offset += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor inherited in non-blocking mode: wait here, on this thread, instead.
            pollfd writable{fd, POLLOUT, 0};
            (void)::poll(&writable, 1, 1000);
        } else {
            return false;  // the reader has gone (EPIPE) or the descriptor is unusable
        }
    }
    return true;
}

void LineWriter::Shared::run() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return quit || !queue.empty(); });
        if (queue.empty()) {
            return;  // quit with nothing left
        }
        Entry entry = std::move(queue.front());
        queue.pop_front();
        if (entry.dropped > 0) {
            dropping = false;  // the note's count is final once it is taken
        }
        queuedBytes -= entry.line.size();
        const bool stillBroken = broken;
        lock.unlock();
        QByteArray bytes = std::move(entry.line);
        if (entry.dropped > 0) {
            const QString line =
                note ? note(entry.dropped)
                     : QStringLiteral("%1 lines not written: this output was not read for a while").arg(entry.dropped);
            bytes = serviceLogRecord(LogPriority::Warning, journal, Clock::system().now(), source, line);
        }
        const bool ok = stillBroken || writeAll(bytes);
        lock.lock();
        broken = broken || !ok;
        ++done;
        written.notify_all();
    }
}

LineWriter::LineWriter(int fd, QString source, qsizetype maxQueuedBytes, bool journal, DroppedLinesNote note)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->fd = fd;
    m_shared->source = std::move(source);
    m_shared->maxBytes = maxQueuedBytes;
    m_shared->journal = journal;
    m_shared->note = std::move(note);
    std::thread([shared = m_shared] { shared->run(); }).detach();
}

LineWriter::~LineWriter() {
    flush(std::chrono::milliseconds(500));
    std::lock_guard lock(m_shared->mutex);
    m_shared->quit = true;
    m_shared->wake.notify_all();
}

void LineWriter::write(QByteArray line) {
    std::lock_guard lock(m_shared->mutex);
    Shared& s = *m_shared;
    if (s.broken) {
        return;
    }
    if (s.dropping) {
        ++s.queue.back().dropped;  // the note is still the last entry: the reader has not caught up yet
    } else if (s.queuedBytes + line.size() > s.maxBytes) {
        // From here on lines are dropped until the reader has taken everything before them and the note.
        s.queue.push_back({QByteArray(), 1});
        ++s.enqueued;
        s.dropping = true;
    } else {
        s.queuedBytes += line.size();
        s.queue.push_back({std::move(line), 0});
        ++s.enqueued;
    }
    s.wake.notify_one();
}

bool LineWriter::flush(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_shared->mutex);
    const quint64 target = m_shared->enqueued;
    return m_shared->written.wait_for(lock, bound, [&] { return m_shared->done >= target; });
}

namespace {

bool underJournal(int fd) {
    return isJournalStream(qgetenv("JOURNAL_STREAM"), fd);
}

// Set once, before the writers below start.
DroppedLinesNote& processNote() {
    static DroppedLinesNote note;
    return note;
}

// The process's two writers. Never destroyed: a writing thread may still be stuck on a stalled reader when the
// program ends, and must not find its writer gone. Whether each goes to the journal is decided once, at its start.
LineWriter& standardOutput() {
    static LineWriter* writer =
        new LineWriter(STDOUT_FILENO, QStringLiteral("service-log"), LineWriter::kDefaultQueueBytes,
                       underJournal(STDOUT_FILENO), processNote());
    return *writer;
}

bool standardOutputIsJournal() {
    static const bool journal = underJournal(STDOUT_FILENO);
    return journal;
}

LineWriter& standardError() {
    static LineWriter* writer =
        new LineWriter(STDERR_FILENO, QStringLiteral("developer-log"), LineWriter::kDefaultQueueBytes,
                       underJournal(STDERR_FILENO), processNote());
    return *writer;
}

bool standardErrorIsJournal() {
    static const bool journal = underJournal(STDERR_FILENO);
    return journal;
}

// Qt's message types as the journal numbers them: debug 7, info 6, warning 4, critical 3, fatal 2.
QByteArray messagePrefix(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return "<7>";
        case QtInfoMsg:
            return "<6>";
        case QtWarningMsg:
            return "<4>";
        case QtCriticalMsg:
            return "<3>";
        case QtFatalMsg:
            return "<2>";
    }
    return {};
}

void queueMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QByteArray text = (standardErrorIsJournal() ? messagePrefix(type) : QByteArray()) +
                            escapeForLog(qFormatLogMessage(type, context, message)).toLocal8Bit();
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", text.constData());
        std::fflush(stderr);
        return;  // Qt aborts the program after the handler returns
    }
    standardError().write(text + '\n');
}

}  // namespace

QString formatServiceLogLine(const QDateTime& when, const QString& source, const QString& line) {
    // One log entry stays one output line, and shows what it holds, whatever a roster name or a peer's words contain.
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u' ' + source + QStringLiteral(": ") +
           escapeForLog(line);
}

bool isJournalStream(const QByteArray& journalStream, int fd) {
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2) {
        return false;
    }
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat info {};
    return deviceOk && inodeOk && ::fstat(fd, &info) == 0 && static_cast<qulonglong>(info.st_dev) == device &&
           static_cast<qulonglong>(info.st_ino) == inode;
}

QByteArray serviceLogRecord(LogPriority priority, bool journal, const QDateTime& when, const QString& source,
                            const QString& line) {
    QByteArray record = journal ? '<' + QByteArray::number(static_cast<int>(priority)) + '>' : QByteArray();
    return record + formatServiceLogLine(when, source, line).toUtf8() + '\n';
}

void serviceLogLine(LogPriority priority, const QString& source, const QString& line) {
    standardOutput().write(serviceLogRecord(priority, standardOutputIsJournal(), Clock::system().now(), source, line));
}

void setDroppedLinesNote(DroppedLinesNote note) {
    processNote() = std::move(note);
}

void installNonBlockingMessageHandler() {
    standardError();  // its thread starts now, not inside the first message
    qInstallMessageHandler(queueMessage);
}

bool flushServiceLog(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const bool out = standardOutput().flush(bound);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return standardError().flush(std::max(left, std::chrono::milliseconds(0))) && out;
}

}  // namespace station
