#pragma once

#include "clock.h"
#include "log_read.h"
#include "stop_signal.h"
#include "terminal_control.h"
#include "worker_thread.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace station {

class TerminalWorker;

// The terminal link beside the window: the driver lives on a thread of its own, and every operation on it runs
// there, one at a time, in the order asked. Its events and the operations' results come back as values on the
// owner's thread, in the order the terminal sent them: an event that came ahead of an operation's reply arrives
// ahead of that operation's result. The window's thread never waits on the terminal.
//
// A read of the stored log goes in chunks of one round trip each, handed to the read alone (LogRead): the
// terminal's events are delivered between chunks, so live punches keep coming while a long log is read, and the
// reader stores each chunk in a transaction of its own while the next one is on its way.
class TerminalLink : public QObject {
    Q_OBJECT

public:
    // Makes the driver, on the link's thread; the stop signal must cut every wait of it.
    using Factory = std::function<std::unique_ptr<TerminalControl>(const StopSignal& stop)>;

    struct Bounds {
        // A read whose terminal has handed out nothing new for this long ends as a failed read, whatever its total,
        // even when each round trip keeps its own bound.
        std::chrono::milliseconds noProgress{30000};
        // A chunk is handed back at this many entries, or once this long has passed since it began, so that a slow
        // terminal's every round trip shows and is stored. Each chunk is stored on the owner's thread in one
        // transaction: a few milliseconds, the most a live punch waits for one (a fetch of the driver brings up to
        // 4096 entries, handed back in several chunks).
        int entriesPerChunk = 512;
        std::chrono::milliseconds chunkTime{100};
        // How many chunks may wait on the owner's thread, handed back but not yet taken: the read waits for room
        // before it asks the terminal for more, so that a live punch queued behind them waits for these alone,
        // not for the whole log.
        int chunksAhead = 2;
        // How long stop() waits for the link's thread.
        std::chrono::milliseconds stopWait{2000};
        // A read ends as failed at the first entry beyond what the terminal said its log holds, or beyond this
        // many whatever it said: a terminal that announces 2^31 - 1 entries and hands them out would keep the read
        // going as long as the station runs. Ten years of an office of a thousand is some seven million.
        int maxEntries = 10'000'000;
    };

    explicit TerminalLink(Factory makeTerminal, QObject* parent = nullptr);
    // `clock` times the reads' bounds; it must outlive the link.
    TerminalLink(Factory makeTerminal, Bounds bounds, const Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~TerminalLink() override;

    // connectTerminal on the terminal's port; connected() gives the outcome. Asked while a connect is still on its
    // way, it is dropped.
    void connectTerminal(const QString& address);
    bool isConnecting() const { return m_connecting; }
    // armEventDelivery(1, 1); one at a time: asked while the last one is still on its way, it is dropped.
    void armEventDelivery();
    bool isArming() const { return m_arming; }
    // A read of the stored log, from a fresh load once it is started. One read at a time goes: one started while
    // another goes ends that one, as cancelled. Who may read is the readers' owner's to decide (LogAccess).
    std::unique_ptr<LogRead> newLogRead();
    // Every read started so far ends at its next round trip, as cancelled; what it handed back stays to be taken.
    void cancelReads();
    // clearAttendanceLog of the snapshot the last read took to its end; logCleared() gives the outcome.
    void clearLog();
    // Connects afresh, then sets the clock; clockSet() gives both outcomes.
    void setClock(const QString& address, const CivilTime& time);

    // Cuts every wait on the terminal at once and asks for the goodbye, without waiting: a station with several
    // terminals asks each before it waits for any, so that their owed replies and goodbyes go side by side.
    void askToStop();
    // askToStop, then waits (bounded) for the link's thread, and hands over what came back meanwhile (events,
    // chunks, results), so that nothing read is left untaken. Idempotent.
    void stop();
    bool isStopping() const { return m_stopping; }

signals:
    void attendanceEvent(const station::AttendanceEvent& event);
    void keyEvent(int keyCode);
    void disconnectedEvent(station::DisconnectReason reason);
    void connected(const station::TerminalStatus& status);
    void logCleared(const station::TerminalStatus& status);
    void clockSet(const station::TerminalStatus& connect, const station::TerminalStatus& set);
    // The stop has handed over what came back: the reads offer what waits in them at once.
    void handedOver();

private:
    friend class LogRead;
    friend class TerminalWorker;

    // The reads cancelled and not yet ended: marked on the owner's thread, looked at on the link's at every round
    // trip.
    class Cancels {
    public:
        void mark(int readId);
        bool marked(int readId) const;
        void forget(int readId);

    private:
        mutable std::mutex m_mutex;
        std::set<int> m_readIds;
    };

    // From LogRead.
    void startRead(LogRead& read);
    void cancelRead(int readId);
    void chunkTaken(int readId);
    // From the worker, on this thread.
    void deliverChunk(int readId, LogChunk chunk);
    void deliverEnd(const LogReadResult& result);
    void deliverConnected(const TerminalStatus& status);
    void deliverArmed();

    std::shared_ptr<Cancels> m_cancels = std::make_shared<Cancels>();  // made before the link's thread starts
    std::map<int, QPointer<LogRead>> m_readings;  // started and not yet ended; null once its reader let it go
    int m_lastReadId = 0;
    bool m_connecting = false;
    bool m_arming = false;
    bool m_stopping = false;
    bool m_stopped = false;
    WorkerThread<TerminalWorker> m_worker;  // last: its stop goes first
};

}  // namespace station

Q_DECLARE_METATYPE(station::TerminalStatus)
Q_DECLARE_METATYPE(station::AttendanceEvent)
