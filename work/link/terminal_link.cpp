#include "terminal_link.h"

#include "terminal_logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>

namespace station {

using Clock = std::chrono::steady_clock;

// The driver and everything done with it, on the link's thread.
class TerminalWorker : public QObject {
    Q_OBJECT

public:
    TerminalWorker(TerminalLink::Factory makeTerminal, TerminalLink::Bounds bounds,
                   std::shared_ptr<const StopSignal> stop, std::shared_ptr<const std::atomic<int>> cancelUpTo,
                   std::shared_ptr<std::atomic<int>> chunksUntaken)
        : m_makeTerminal(std::move(makeTerminal)),
          m_bounds(bounds),
          m_stop(std::move(stop)),
          m_cancelUpTo(std::move(cancelUpTo)),
          m_chunksUntaken(std::move(chunksUntaken)) {}

    // On the link's thread, before anything else: the driver must live there.
    void start() {
        m_terminal = m_makeTerminal(*m_stop);
        connect(m_terminal.get(), &TerminalControl::attendanceEvent, this, &TerminalWorker::attendanceEvent);
        connect(m_terminal.get(), &TerminalControl::keyEvent, this, &TerminalWorker::keyEvent);
        connect(m_terminal.get(), &TerminalControl::disconnectedEvent, this, &TerminalWorker::disconnectedEvent);
    }

    void connectTerminal(const QString& address) {
        const TerminalStatus status = m_terminal->connectTerminal(address, kTerminalPort);
        // The first link is armed before anyone hears it is up: the back-fill that follows takes its snapshot then,
        // and a punch between that snapshot and the next re-arm tick would reach the station neither way. Later
        // links are re-armed by the driver, which keeps the last arming.
        if (status && !m_armAsked) {
            armTerminal();
        }
        emit connected(status);
    }

    void arm() {
        armTerminal();
        emit armed();
    }

    void readLog(int readId) {
        // One read at a time: a new load would take the snapshot from under the one that goes, which ends here.
        if (m_reading) {
            endRead(LogReadResult{m_read.id, TerminalStatus::ok(), false, true, m_read.entriesRead});
        }
        if (cancelled(readId) || m_stop->raised()) {
            LogReadResult result;
            result.readId = readId;
            result.cancelled = true;
            emit logRead(result);
            return;
        }
        const TerminalStatus loaded = m_terminal->loadAttendanceLog(kTerminalNumber);
        if (!loaded) {
            LogReadResult result;
            result.readId = readId;
            result.status = loaded;
            emit logRead(result);
            return;
        }
        m_read = Read{readId, m_terminal->loadedEntryCount(), 0, Clock::now()};
        m_reading = true;
        readChunk();
    }

    // The owner has taken a chunk: a read that waited for room goes on.
    void chunkTaken() {
        if (m_waitingForRoom) {
            m_waitingForRoom = false;
            m_read.lastProgress = Clock::now();  // the wait was the owner's, not the terminal's
            readChunk();
        }
    }

    void clearLog() {
        const TerminalStatus status = m_terminal->clearAttendanceLog(kTerminalNumber);
        emit logCleared(status);
    }

    void setClock(const QString& address, const CivilTime& time) {
        const TerminalStatus connect = m_terminal->connectTerminal(address, kTerminalPort);
        const TerminalStatus set = connect ? m_terminal->setTerminalClock(kTerminalNumber, time) : connect;
        emit clockSet(connect, set);
    }

    // The station's leaving, after whatever was asked before it (a read under way ends at once, the stop signal
    // being raised): the goodbye, the driver gone, and the thread's end.
    void finish() {
        if (m_reading) {  // waiting for room: it ends as any read the stop cuts
            endRead(LogReadResult{m_read.id, TerminalStatus::ok(), false, true, m_read.entriesRead});
        }
        if (m_terminal) {
            (void)m_terminal->disconnectTerminal();
            m_terminal.reset();
        }
        // Deleted with this thread's end, on it: what it holds was made and used here.
        deleteLater();
        QThread::currentThread()->quit();
    }

signals:
    void attendanceEvent(const station::AttendanceEvent& event);
    void keyEvent(int keyCode);
    void disconnectedEvent(station::DisconnectReason reason);
    void connected(const station::TerminalStatus& status);
    void armed();
    void logChunk(int readId, const QList<station::AttendanceLogEntry>& entries, int readSoFar, int total);
    void logRead(const station::LogReadResult& result);
    void logCleared(const station::TerminalStatus& status);
    void clockSet(const station::TerminalStatus& connect, const station::TerminalStatus& set);

private:
    struct Read {
        int id = 0;
        int total = -1;
        int entriesRead = 0;
        Clock::time_point lastProgress;
    };

    bool cancelled(int readId) const { return readId <= m_cancelUpTo->load(std::memory_order_acquire); }

    void endRead(const LogReadResult& result) {
        m_reading = false;
        m_waitingForRoom = false;
        emit logRead(result);
    }

    void armTerminal() {
        m_armAsked = true;
        (void)m_terminal->armEventDelivery(kTerminalNumber, 1);
    }

    // One round trip's worth of entries, handed back; the next chunk is asked for from the event loop, so that the
    // terminal's events and other requests are served in between.
    void readChunk() {
        if (!m_reading) {
            return;  // ended by a newer read
        }
        LogReadResult result;
        result.readId = m_read.id;
        QList<AttendanceLogEntry> entries;
        entries.reserve(m_bounds.entriesPerChunk);
        bool ended = false;
        const Clock::time_point chunkStart = Clock::now();
        while (entries.size() < m_bounds.entriesPerChunk && Clock::now() - chunkStart < m_bounds.chunkTime) {
            if (m_stop->raised() || cancelled(m_read.id)) {
                result.cancelled = true;
                ended = true;
                break;
            }
            AttendanceLogEntry entry;
            const EntryRead read = m_terminal->nextAttendanceEntry(kTerminalNumber, entry);
            const Clock::time_point now = Clock::now();
            if (read.next == NextEntry::Entry) {
                entries.append(std::move(entry));  // read, so kept, even when it came too late to go on
            } else {
                result.reachedEnd = read.next == NextEntry::EndOfLog;
                result.status = read.status;
                ended = true;
                break;
            }
            if (now - m_read.lastProgress > m_bounds.noProgress) {
                qCWarning(lcTerminal) << "the terminal handed out nothing new for" << m_bounds.noProgress.count()
                                      << "ms: the read is given up";
                result.status = TerminalStatus::noReply(TerminalStatus::Cause::Silent).withBound(m_bounds.noProgress);
                ended = true;
                break;
            }
            m_read.lastProgress = now;
        }
        m_read.entriesRead += static_cast<int>(entries.size());
        if (!entries.isEmpty()) {
            m_chunksUntaken->fetch_add(1, std::memory_order_acq_rel);
            emit logChunk(m_read.id, entries, m_read.entriesRead, m_read.total);
        }
        if (ended) {
            result.entriesRead = m_read.entriesRead;
            endRead(result);
            return;
        }
        if (m_chunksUntaken->load(std::memory_order_acquire) >= m_bounds.chunksAhead) {
            m_waitingForRoom = true;  // the owner's chunkTaken() goes on; a cancel or a stop is seen there
            return;
        }
        QMetaObject::invokeMethod(this, &TerminalWorker::readChunk, Qt::QueuedConnection);
    }

    TerminalLink::Factory m_makeTerminal;
    TerminalLink::Bounds m_bounds;
    std::shared_ptr<const StopSignal> m_stop;
    std::shared_ptr<const std::atomic<int>> m_cancelUpTo;
    std::shared_ptr<std::atomic<int>> m_chunksUntaken;
    std::unique_ptr<TerminalControl> m_terminal;
    Read m_read;
    bool m_reading = false;
    bool m_waitingForRoom = false;
    bool m_armAsked = false;
};

TerminalLink::TerminalLink(Factory makeTerminal, QObject* parent)
    : TerminalLink(std::move(makeTerminal), Bounds{}, parent) {}

TerminalLink::TerminalLink(Factory makeTerminal, Bounds bounds, QObject* parent)
    : QObject(parent),
      m_bounds(bounds),
      m_stop(std::make_shared<StopSignal>()),
      m_cancelUpTo(std::make_shared<std::atomic<int>>(0)),
      m_chunksUntaken(std::make_shared<std::atomic<int>>(0)),
      m_thread(std::make_unique<QThread>()) {
    qRegisterMetaType<AttendanceEvent>();
    qRegisterMetaType<TerminalStatus>();
    qRegisterMetaType<LogReadResult>();
    qRegisterMetaType<QList<AttendanceLogEntry>>();
    m_worker = new TerminalWorker(std::move(makeTerminal), bounds, m_stop, m_cancelUpTo, m_chunksUntaken);
    m_thread->setObjectName(QStringLiteral("terminal"));
    m_worker->moveToThread(m_thread.get());
    // Queued: the worker's signals come from its thread, and reach this object's in the order they were sent.
    connect(m_worker, &TerminalWorker::attendanceEvent, this, &TerminalLink::attendanceEvent, Qt::QueuedConnection);
    connect(m_worker, &TerminalWorker::keyEvent, this, &TerminalLink::keyEvent, Qt::QueuedConnection);
    connect(m_worker, &TerminalWorker::disconnectedEvent, this, &TerminalLink::disconnectedEvent, Qt::QueuedConnection);
    connect(
        m_worker, &TerminalWorker::connected, this,
        [this](const TerminalStatus& status) {
            m_connecting = false;
            emit connected(status);
        },
        Qt::QueuedConnection);
    connect(
        m_worker, &TerminalWorker::armed, this, [this] { m_arming = false; }, Qt::QueuedConnection);
    connect(
        m_worker, &TerminalWorker::logChunk, this,
        [this](int readId, const QList<AttendanceLogEntry>& entries, int readSoFar, int total) {
            emit logChunk(readId, entries, readSoFar, total);  // stored by the time it returns
            m_chunksUntaken->fetch_sub(1, std::memory_order_acq_rel);
            onWorker([worker = m_worker] { worker->chunkTaken(); });
        },
        Qt::QueuedConnection);
    connect(m_worker, &TerminalWorker::logRead, this, &TerminalLink::logRead, Qt::QueuedConnection);
    connect(m_worker, &TerminalWorker::logCleared, this, &TerminalLink::logCleared, Qt::QueuedConnection);
    connect(m_worker, &TerminalWorker::clockSet, this, &TerminalLink::clockSet, Qt::QueuedConnection);
    m_thread->start();
    onWorker([worker = m_worker] { worker->start(); });
}

TerminalLink::~TerminalLink() {
    stop();
}

template <typename Call>
void TerminalLink::onWorker(Call call) {
    if (m_worker != nullptr) {
        QMetaObject::invokeMethod(m_worker, std::move(call), Qt::QueuedConnection);
    }
}

void TerminalLink::connectTerminal(const QString& address) {
    if (m_stopping || m_connecting) {
        return;
    }
    m_connecting = true;
    onWorker([worker = m_worker, address] { worker->connectTerminal(address); });
}

void TerminalLink::armEventDelivery() {
    if (m_stopping || m_arming) {
        return;
    }
    m_arming = true;
    onWorker([worker = m_worker] { worker->arm(); });
}

int TerminalLink::readLog() {
    const int readId = ++m_lastReadId;
    if (!m_stopping) {
        onWorker([worker = m_worker, readId] { worker->readLog(readId); });
    }
    return readId;
}

void TerminalLink::cancelReads() {
    m_cancelUpTo->store(m_lastReadId, std::memory_order_release);
}

void TerminalLink::clearLog() {
    if (!m_stopping) {
        onWorker([worker = m_worker] { worker->clearLog(); });
    }
}

void TerminalLink::setClock(const QString& address, const CivilTime& time) {
    if (!m_stopping) {
        onWorker([worker = m_worker, address, time] { worker->setClock(address, time); });
    }
}

void TerminalLink::stop() {
    if (m_stopping) {
        return;
    }
    m_stopping = true;
    cancelReads();
    m_stop->raise();
    onWorker([worker = m_worker] { worker->finish(); });
    if (!m_thread->wait(QDeadlineTimer(m_bounds.stopWait))) {
        // A driver stuck past its own bounds is left to the end of the process rather than holding the stop.
        qCWarning(lcTerminal) << "the terminal link did not end in time; left to the end of the program";
        disconnect(m_worker, nullptr, this, nullptr);
        (void)m_thread.release();
        m_worker = nullptr;
        return;
    }
    m_worker = nullptr;  // deleted with its thread's end
    // What the worker sent back before it ended is taken now, while the owner can still store it.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

}  // namespace station

#include "terminal_link.moc"
