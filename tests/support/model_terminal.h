#pragma once

#include "fake_clock.h"
#include "terminal_control.h"

#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

namespace station::testing {

// A terminal in the test's own process that keeps the whole contract of TerminalControl without a network: a link
// that can be refused and dropped, arming, a stored log read as a snapshot, clearing, the clock. The test plays the
// terminal's side from any thread (punch, dropLink, refuseConnections, fetchDelay); the object itself is used from
// the thread it lives on, and raises its events on that thread: from its event loop between operations, from inside
// a fetch's delay while it waits, and before an operation returns for whatever the terminal sent before its answer.
class ModelTerminal : public TerminalControl {
    Q_OBJECT

public:
    explicit ModelTerminal(std::vector<AttendanceLogEntry> storedLog = {});

    // The terminal's side.
    void punch(const AttendanceLogEntry& entry);  // stored, and sent as an event when armed over a link
    void pressKey(int code);
    void dropLink();                        // the terminal closes the link without a word
    void sayGoodbye(DisconnectReason why);  // the terminal ends the link and says why
    void refuseConnections(bool refuse);
    // How long each fetch round trip takes (one every kEntriesPerFetch entries): slept, or with a clock, moved on
    // that clock at once.
    void setFetchDelay(std::chrono::milliseconds delay, FakeClock* clock = nullptr);
    std::vector<AttendanceLogEntry> storedLog() const;
    CivilTime clock() const;
    int connects() const;
    int entriesHandedOut() const;  // of the current snapshot
    // A fetch's round trip is waiting now. Read without the lock, so that a test may look while it waits.
    bool isHoldingFetch() const { return m_holdingFetch.load(); }

    static constexpr int kEntriesPerFetch = 4096;

    TerminalStatus connectTerminal(const QString& address, int port) override;
    TerminalStatus disconnectTerminal() override;
    TerminalStatus loadAttendanceLog(int terminalNumber) override;
    int loadedEntryCount() const override;
    EntryRead nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) override;
    TerminalStatus clearAttendanceLog(int terminalNumber) override;
    TerminalStatus setTerminalClock(int terminalNumber, const CivilTime& time) override;
    TerminalStatus readTerminalClock(int terminalNumber, CivilTime& time) override;
    TerminalStatus armEventDelivery(int terminalNumber, int flag) override;

private:
    struct KeyPress {
        int code;
    };
    using Event = std::variant<AttendanceEvent, KeyPress, DisconnectReason>;

    // Under the lock: the event is due, and goes out on the object's thread at the first chance.
    void raise(Event event);
    // On the object's thread, without the lock: raises every due event, in order.
    void raiseDue();
    // What an operation answers goes out behind the events the terminal sent before it.
    template <typename Result>
    Result answer(Result result) {
        raiseDue();
        return result;
    }
    EntryRead nextEntry(int terminalNumber, AttendanceLogEntry& entry);
    // Under the lock.
    void loseLink(DisconnectReason why);
    TerminalStatus checkTerminal(int terminalNumber, TerminalOperation what) const;

    // Standard ones, which ThreadSanitizer sees through: Qt's wait condition unlocks inside a library it cannot see.
    mutable std::mutex m_mutex;
    std::condition_variable m_eventDue;
    std::atomic<bool> m_holdingFetch{false};  // wakes a fetch's delay to raise what came meanwhile
    std::deque<Event> m_due;
    std::vector<AttendanceLogEntry> m_log;
    bool m_linkUp = false;
    bool m_armed = false;
    bool m_refusing = false;
    std::chrono::milliseconds m_fetchDelay{0};
    FakeClock* m_fetchClock = nullptr;
    std::vector<AttendanceLogEntry> m_snapshot;
    bool m_loaded = false;
    size_t m_position = 0;
    bool m_readToEnd = false;
    CivilTime m_clock{2026, 1, 1, 0, 0, 0};
    int m_connects = 0;
};

}  // namespace station::testing
