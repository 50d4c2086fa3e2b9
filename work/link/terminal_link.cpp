#include "terminal_link.h"

#include "terminal_address.h"
#include "terminal_logging.h"

#include <QMetaObject>

#include <algorithm>

namespace station {

// The driver and everything done with it, on the link's thread. What it hands back runs on the owner's thread,
// in the order handed back; m_link is only ever used there.
class TerminalWorker : public QObject {
public:
    TerminalWorker(TerminalLink* link, const TerminalLink::Factory& makeTerminal, TerminalLink::Bounds bounds,
                   std::shared_ptr<const TerminalLink::Cancels> cancels, const Clock& clock, WorkerContext context)
        : m_link(link),
          m_bounds(bounds),
          m_cancels(std::move(cancels)),
          m_clock(clock),
          m_context(std::move(context)),
          m_terminal(makeTerminal(m_context.stop())) {
        connect(m_terminal.get(), &TerminalControl::attendanceEvent, this, [this](const AttendanceEvent& event) {
            handBack([link = m_link, event] { emit link->attendanceEvent(event); });
        });
        connect(m_terminal.get(), &TerminalControl::keyEvent, this,
                [this](int keyCode) { handBack([link = m_link, keyCode] { emit link->keyEvent(keyCode); }); });
        connect(m_terminal.get(), &TerminalControl::disconnectedEvent, this, [this](DisconnectReason reason) {
            handBack([link = m_link, reason] { emit link->disconnectedEvent(reason); });
        });
    }

    void connectTerminal(const QString& address) {
        const TerminalStatus status = connectTo(address);
        // The first link is armed before anyone hears it is up: the back-fill that follows takes its snapshot then,
        // and a punch between that snapshot and the next re-arm tick would reach the station neither way. Later
        // links are re-armed by the driver, which keeps the last arming.
        if (status && !m_armAsked) {
            armTerminal();
        }
        handBack([link = m_link, status] { link->deliverConnected(status); });
    }

    void arm() {
        armTerminal();
        handBack([link = m_link] { link->deliverArmed(); });
    }

    void readLog(int readId) {
        // One read at a time: a new load would take the snapshot from under the one that goes, which ends here.
        if (m_reading) {
            endRead(LogReadResult{m_read.id, TerminalStatus::ok(), false, true, m_read.entriesRead});
        }
        LogReadResult result;
        result.readId = readId;
        if (m_cancels->marked(readId) || m_context.stop().raised()) {
            result.cancelled = true;
            handEnd(result);
            return;
        }
        const TerminalStatus loaded = m_terminal->loadAttendanceLog(kTerminalNumber);
        if (!loaded) {
            result.status = loaded;
            handEnd(result);
            return;
        }
        m_read = Read{readId, m_terminal->loadedEntryCount(), 0, m_clock.monotonicNow()};
        m_untaken = 0;
        m_reading = true;
        readChunk();
    }

    // The reader has taken a chunk of the read: a read that waited for room goes on.
    void chunkTaken(int readId) {
        if (m_reading && readId == m_read.id) {
            --m_untaken;
            goOn();
        }
    }

    // The read was cancelled: one that waited for room ends now.
    void cancelled(int readId) {
        if (m_reading && readId == m_read.id) {
            goOn();
        }
    }

    void clearLog() {
        const TerminalStatus status = m_terminal->clearAttendanceLog(kTerminalNumber);
        handBack([link = m_link, status] { emit link->logCleared(status); });
    }

    void setClock(const QString& address, const CivilTime& time) {
        const TerminalStatus connect = connectTo(address);
        const TerminalStatus set = connect ? m_terminal->setTerminalClock(kTerminalNumber, time) : connect;
        handBack([link = m_link, connect, set] { emit link->clockSet(connect, set); });
    }

    // The station's leaving, after whatever was asked before it (a read under way ends at once, the stop signal
    // being raised): the goodbye, and the driver gone, on this thread.
    void finish() {
        if (m_reading) {  // waiting for room: it ends as any read the stop cuts
            endRead(LogReadResult{m_read.id, TerminalStatus::ok(), false, true, m_read.entriesRead});
        }
        (void)m_terminal->disconnectTerminal();
        m_terminal.reset();
    }

private:
    struct Read {
        int id = 0;
        int total = -1;
        int entriesRead = 0;
        Clock::Monotonic lastProgress;
    };

    void handBack(std::function<void()> delivery) const { m_context.handBack(std::move(delivery)); }
    void handEnd(const LogReadResult& result) const {
        handBack([link = m_link, result] { link->deliverEnd(result); });
    }

    bool readCut() const { return m_context.stop().raised() || m_cancels->marked(m_read.id); }

    void endRead(const LogReadResult& result) {
        m_reading = false;
        m_waitingForRoom = false;
        handEnd(result);
    }

    void goOn() {
        if (!m_waitingForRoom || (m_untaken >= m_bounds.chunksAhead && !readCut())) {
            return;
        }
        m_waitingForRoom = false;
        m_read.lastProgress = m_clock.monotonicNow();  // the wait was the reader's, not the terminal's
        readChunk();
    }

    // The most entries the read takes: what the terminal said its log holds, within the bound.
    qsizetype entryLimit() const {
        return m_read.total >= 0 ? std::min(m_read.total, m_bounds.maxEntries) : m_bounds.maxEntries;
    }
    TerminalStatus beyondLimit() const {
        using Cause = TerminalStatus::Cause;
        const bool announced = m_read.total >= 0 && m_read.total < m_bounds.maxEntries;
        qCWarning(lcTerminal) << "the terminal handed out more than" << entryLimit() << "entries"
                              << (announced ? "(what it said its log holds)" : "(the bound)")
                              << ": the read is given up";
        return TerminalStatus::refused(announced ? Cause::MoreThanAnnounced : Cause::MoreThanBound)
            .withEntries(static_cast<int>(entryLimit()));
    }

    // node2.txt's "host" or "host:port"; a text that names no address goes to the driver as it is, whose lookup
    // then fails and says so.
    TerminalStatus connectTo(const QString& address) {
        const StatusOr<TerminalAddress> target = TerminalAddress::parse(address, kTerminalPort);
        return target ? m_terminal->connectTerminal(target->host(), target->port())
                      : m_terminal->connectTerminal(address, kTerminalPort);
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
        const Clock::Monotonic chunkStart = m_clock.monotonicNow();
        while (entries.size() < m_bounds.entriesPerChunk && m_clock.monotonicNow() - chunkStart < m_bounds.chunkTime) {
            if (readCut()) {
                result.cancelled = true;
                ended = true;
                break;
            }
            AttendanceLogEntry entry;
            const EntryRead read = m_terminal->nextAttendanceEntry(kTerminalNumber, entry);
            const Clock::Monotonic now = m_clock.monotonicNow();
            if (read.next == NextEntry::Entry && m_read.entriesRead + entries.size() >= entryLimit()) {
                // Past what the snapshot can hold: what came within it is kept, the rest is not the log.
                result.status = beyondLimit();
                ended = true;
                break;
            }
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
            ++m_untaken;
            handBack([link = m_link, id = m_read.id,
                      chunk = LogChunk{std::move(entries), m_read.entriesRead, m_read.total}]() mutable {
                link->deliverChunk(id, std::move(chunk));
            });
        }
        if (ended) {
            result.entriesRead = m_read.entriesRead;
            endRead(result);
            return;
        }
        if (m_untaken >= m_bounds.chunksAhead) {
            m_waitingForRoom = true;  // chunkTaken() goes on; cancelled() or the stop's finish() ends it
            return;
        }
        QMetaObject::invokeMethod(this, &TerminalWorker::readChunk, Qt::QueuedConnection);
    }

    TerminalLink* m_link;
    TerminalLink::Bounds m_bounds;
    std::shared_ptr<const TerminalLink::Cancels> m_cancels;
    const Clock& m_clock;
    WorkerContext m_context;
    std::unique_ptr<TerminalControl> m_terminal;
    Read m_read;
    int m_untaken = 0;  // chunks of the read handed back and not yet taken by its reader
    bool m_reading = false;
    bool m_waitingForRoom = false;
    bool m_armAsked = false;
};

TerminalLink::TerminalLink(Factory makeTerminal, QObject* parent)
    : TerminalLink(std::move(makeTerminal), Bounds{}, Clock::system(), parent) {}

TerminalLink::TerminalLink(Factory makeTerminal, Bounds bounds, const Clock& clock, QObject* parent)
    : QObject(parent),
      m_worker(QStringLiteral("terminal"), bounds.stopWait,
               [this, makeTerminal = std::move(makeTerminal), bounds, cancels = m_cancels,
                clock = &clock](const WorkerContext& context) {
                   return std::make_unique<TerminalWorker>(this, makeTerminal, bounds, cancels, *clock, context);
               }) {
    qRegisterMetaType<AttendanceEvent>();
    qRegisterMetaType<TerminalStatus>();
    qRegisterMetaType<LogReadResult>();
}

TerminalLink::~TerminalLink() {
    stop();
}

void TerminalLink::connectTerminal(const QString& address) {
    if (m_stopping || m_connecting) {
        return;
    }
    m_connecting = true;
    m_worker.post([address](TerminalWorker& worker) { worker.connectTerminal(address); });
}

void TerminalLink::armEventDelivery() {
    if (m_stopping || m_arming) {
        return;
    }
    m_arming = true;
    m_worker.post([](TerminalWorker& worker) { worker.arm(); });
}

std::unique_ptr<LogRead> TerminalLink::newLogRead() {
    return std::unique_ptr<LogRead>(new LogRead(*this, ++m_lastReadId));
}

void TerminalLink::cancelReads() {
    for (const auto& reading : m_readings) {
        cancelRead(reading.first);
    }
}

void TerminalLink::clearLog() {
    if (!m_stopping) {
        m_worker.post([](TerminalWorker& worker) { worker.clearLog(); });
    }
}

void TerminalLink::setClock(const QString& address, const CivilTime& time) {
    if (!m_stopping) {
        m_worker.post([address, time](TerminalWorker& worker) { worker.setClock(address, time); });
    }
}

void TerminalLink::askToStop() {
    if (m_stopping) {
        return;
    }
    m_stopping = true;
    cancelReads();
    m_worker.askToStop([](TerminalWorker& worker) { worker.finish(); });
}

void TerminalLink::stop() {
    askToStop();
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    if (m_worker.stop()) {
        // What the worker sent back before it ended is taken now, while its readers can still store it.
        m_worker.deliverHandedBack();
    }
    emit handedOver();
}

void TerminalLink::startRead(LogRead& read) {
    if (m_stopping) {
        return;
    }
    m_readings[read.id()] = &read;
    if (read.m_cancelAsked) {
        m_cancels->mark(read.id());
    }
    m_worker.post([id = read.id()](TerminalWorker& worker) { worker.readLog(id); });
}

void TerminalLink::cancelRead(int readId) {
    m_cancels->mark(readId);
    m_worker.post([readId](TerminalWorker& worker) { worker.cancelled(readId); });
}

void TerminalLink::chunkTaken(int readId) {
    m_worker.post([readId](TerminalWorker& worker) { worker.chunkTaken(readId); });
}

void TerminalLink::deliverChunk(int readId, LogChunk chunk) {
    const auto reading = m_readings.find(readId);
    if (reading == m_readings.end() || reading->second.isNull()) {
        chunkTaken(readId);  // its reader let it go: nobody takes it
        return;
    }
    reading->second->handChunk(std::move(chunk));
}

void TerminalLink::deliverEnd(const LogReadResult& result) {
    const auto reading = m_readings.find(result.readId);
    if (reading == m_readings.end()) {
        return;
    }
    const QPointer<LogRead> read = reading->second;
    m_readings.erase(reading);
    m_cancels->forget(result.readId);
    if (read) {
        read->handEnd(result);
    }
}

void TerminalLink::deliverConnected(const TerminalStatus& status) {
    m_connecting = false;
    emit connected(status);
}

void TerminalLink::deliverArmed() {
    m_arming = false;
}

void TerminalLink::Cancels::mark(int readId) {
    const std::lock_guard lock(m_mutex);
    m_readIds.insert(readId);
}

bool TerminalLink::Cancels::marked(int readId) const {
    const std::lock_guard lock(m_mutex);
    return m_readIds.count(readId) > 0;
}

void TerminalLink::Cancels::forget(int readId) {
    const std::lock_guard lock(m_mutex);
    m_readIds.erase(readId);
}

}  // namespace station
