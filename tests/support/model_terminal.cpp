/*
 * Plays a terminal in memory. The test's calls change the state under one mutex and put events in
 * m_due; the operations read the same state and hand their result through answer(), which drains
 * m_due first, so listeners hear an event before the result that followed it. Reading the log
 * takes a fixed order: connect, load, fetch until the end is reported, and only then clear.
 */
#include "model_terminal.h"

#include <QMetaObject>

namespace station::testing {
namespace {

using Cause = TerminalStatus::Cause;

constexpr int kBadArgument = 2;  // the protocol's reply status for a value out of range
constexpr int kUnknownTerminal = 1;

}  // namespace

ModelTerminal::ModelTerminal(std::vector<AttendanceLogEntry> storedLog) : m_log(std::move(storedLog)) {}

// The entry is stored whatever the state of the link, so a punch made offline or unarmed is found
// by the next load but is never sent as an event. A snapshot already loaded does not change.
void ModelTerminal::punch(const AttendanceLogEntry& entry) {
    std::unique_lock lock(m_mutex);
    m_log.push_back(entry);
    if (m_linkUp && m_armed) {
        AttendanceEvent event;
        event.enrollNumber = entry.enrollNumber;
        event.verifyMethod = entry.verifyMode;
        event.at = entry.at;
        raise(event);
    }
}

// Unlike a punch, a key press is not stored: without an armed link it is lost.
void ModelTerminal::pressKey(int code) {
    std::unique_lock lock(m_mutex);
    if (m_linkUp && m_armed) {
        raise(KeyPress{code});
    }
}

void ModelTerminal::dropLink() {
    std::unique_lock lock(m_mutex);
    loseLink(DisconnectReason::NoGoodbye);
}

void ModelTerminal::sayGoodbye(DisconnectReason why) {
    std::unique_lock lock(m_mutex);
    loseLink(why);
}

// The notification wakes a fetch that is sitting out its delay; the queued call covers the case
// where no operation is running. If an operation empties the queue first, the queued call finds
// nothing and returns.
void ModelTerminal::raise(Event event) {
    m_due.push_back(std::move(event));
    m_eventDue.notify_all();
    // Between operations the event loop takes it; an operation under way takes it first.
    QMetaObject::invokeMethod(this, &ModelTerminal::raiseDue, Qt::QueuedConnection);
}

void ModelTerminal::raiseDue() {
    for (;;) {
        Event event;
        {
            // The lock covers only the taking of one event and is released before the signal goes
            // out, because a slot may call back into this object and the mutex is not recursive.
            // Events added by such a slot are picked up by the same loop.
            std::unique_lock lock(m_mutex);
            if (m_due.empty()) {
                return;
            }
            event = std::move(m_due.front());
            m_due.pop_front();
        }
        if (const auto* punch = std::get_if<AttendanceEvent>(&event)) {
            emit attendanceEvent(*punch);
        } else if (const auto* key = std::get_if<KeyPress>(&event)) {
            emit keyEvent(key->code);
        } else {
            emit disconnectedEvent(std::get<DisconnectReason>(event));
        }
    }
}

// Only later connection attempts are affected; a link that is already up stays up.
void ModelTerminal::refuseConnections(bool refuse) {
    std::unique_lock lock(m_mutex);
    m_refusing = refuse;
}

void ModelTerminal::setFetchDelay(std::chrono::milliseconds delay, FakeClock* clock) {
    std::unique_lock lock(m_mutex);
    m_fetchDelay = delay;
    m_fetchClock = clock;
}

std::vector<AttendanceLogEntry> ModelTerminal::storedLog() const {
    std::unique_lock lock(m_mutex);
    return m_log;
}

CivilTime ModelTerminal::clock() const {
    std::unique_lock lock(m_mutex);
    return m_clock;
}

int ModelTerminal::connects() const {
    std::unique_lock lock(m_mutex);
    return m_connects;
}

int ModelTerminal::entriesHandedOut() const {
    std::unique_lock lock(m_mutex);
    return static_cast<int>(m_position);
}

// Does nothing on a link that is already down, so dropping it twice raises one disconnect event.
// The loaded log goes with the link: after reconnecting it must be loaded again before entries can
// be fetched.
void ModelTerminal::loseLink(DisconnectReason why) {
    if (!m_linkUp) {
        return;
    }
    m_linkUp = false;
    m_loaded = false;
    raise(why);
}

// The link is checked before the number, so a wrong terminal number without a link is answered
// with NotConnected.
TerminalStatus ModelTerminal::checkTerminal(int terminalNumber, TerminalOperation what) const {
    if (!m_linkUp) {
        return TerminalStatus::noLink(Cause::NotConnected);
    }
    if (terminalNumber != kTerminalNumber) {
        return TerminalStatus::terminalSaidNo(what, kUnknownTerminal);
    }
    return TerminalStatus::ok();
}

// Each operation answers under the lock, then raises what the terminal sent before that answer.

TerminalStatus ModelTerminal::connectTerminal(const QString& address, int port) {
    // The lambda is called on the spot, so its lock is released before answer() runs. raiseDue()
    // takes the same mutex and would deadlock if the lock were still held.
    return answer([&] {
        std::unique_lock lock(m_mutex);
        // A bad port is turned away before anything changes: the attempt is not counted and an
        // existing link survives.
        if (port <= 0 || port > 65535) {
            return TerminalStatus::refused(Cause::PortOutOfRange).withPort(port);
        }
        ++m_connects;
        // Connecting over a live link replaces it. If the new attempt is refused, the old link is
        // lost too and a disconnect event says so; if it succeeds, no event is raised.
        const bool wasUp = m_linkUp;
        m_linkUp = false;
        m_loaded = false;
        if (m_refusing) {
            if (wasUp) {
                raise(DisconnectReason::NoGoodbye);
            }
            return TerminalStatus::noLink(Cause::ConnectionRefused).withAddress(address);
        }
        m_linkUp = true;  // the arming carries over to the fresh link, as the driver re-arms it
        return TerminalStatus::ok();
    }());
}

TerminalStatus ModelTerminal::disconnectTerminal() {
    return answer([&] {
        std::unique_lock lock(m_mutex);
        if (!m_linkUp) {
            return TerminalStatus::noLink(Cause::NotConnected);
        }
        // Closed from this side, so no disconnect event is raised, unlike in loseLink(). The
        // arming is left as it was.
        m_linkUp = false;
        m_loaded = false;
        return TerminalStatus::ok();
    }());
}

TerminalStatus ModelTerminal::loadAttendanceLog(int terminalNumber) {
    return answer([&] {
        std::unique_lock lock(m_mutex);
        // Cleared before the checks, so a failed load also gives up the log loaded earlier.
        m_loaded = false;
        if (TerminalStatus status = checkTerminal(terminalNumber, TerminalOperation::LoadLog); !status) {
            return status;
        }
        m_snapshot = m_log;
        m_loaded = true;
        m_position = 0;
        m_readToEnd = false;
        return TerminalStatus::ok();
    }());
}

// -1 means no log is loaded; 0 means one is loaded and it is empty.
int ModelTerminal::loadedEntryCount() const {
    std::unique_lock lock(m_mutex);
    return m_loaded ? static_cast<int>(m_snapshot.size()) : -1;
}

EntryRead ModelTerminal::nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) {
    return answer(nextEntry(terminalNumber, entry));
}

EntryRead ModelTerminal::nextEntry(int terminalNumber, AttendanceLogEntry& entry) {
    std::chrono::milliseconds wait{0};
    FakeClock* clock = nullptr;
    {
        std::unique_lock lock(m_mutex);
        if (!m_linkUp) {
            return EntryRead::failed(TerminalStatus::noLink(Cause::NotConnected));
        }
        if (!m_loaded) {
            return EntryRead::failed(TerminalStatus::refused(Cause::LogNotLoaded));
        }
        if (terminalNumber != kTerminalNumber) {
            return EntryRead::failed(TerminalStatus::terminalSaidNo(TerminalOperation::FetchLog, kUnknownTerminal));
        }
        // With 5000 entries the delay falls before entries 0 and 4096. Reporting the end of the
        // log costs no round trip, even when the size is an exact multiple of 4096.
        if (m_position < m_snapshot.size() && m_position % kEntriesPerFetch == 0) {
            wait = m_fetchDelay;  // the round trip that brings the next chunk
            clock = m_fetchClock;
        }
    }
    if (clock != nullptr) {
        clock->advance(wait);  // the round trip takes no time of the machine's: the test's clock moves instead
        wait = std::chrono::milliseconds(0);
    }
    // The round trip's wait: what the terminal sends meanwhile goes out at once.
    const auto until = std::chrono::steady_clock::now() + wait;
    m_holdingFetch.store(wait.count() > 0);
    std::unique_lock lock(m_mutex);
    // Due events go out before the time is checked, so they are raised even with no delay. A link
    // dropped during the wait ends it early, once its disconnect event is out.
    for (;;) {
        if (!m_due.empty()) {
            // raiseDue() locks the mutex itself, and its slots may need it as well.
            lock.unlock();
            raiseDue();
            lock.lock();
            continue;
        }
        if (std::chrono::steady_clock::now() >= until || !m_linkUp) {
            break;
        }
        m_eventDue.wait_until(lock, until);
    }
    m_holdingFetch.store(false);
    // Checked again because the lock was released since the first check, and the test or a slot
    // may have ended the link or dropped the loaded log.
    if (!m_linkUp || !m_loaded) {
        return EntryRead::failed(TerminalStatus::noLink(Cause::LinkLost));
    }
    if (m_position < m_snapshot.size()) {
        entry = m_snapshot[m_position++];
        return EntryRead::entry();
    }
    // Set only by the call that finds nothing left, not by the one that returns the last entry:
    // three entries take four calls before the log counts as read to the end.
    m_readToEnd = true;
    return EntryRead::endOfLog();
}

TerminalStatus ModelTerminal::clearAttendanceLog(int terminalNumber) {
    return answer([&] {
        std::unique_lock lock(m_mutex);
        if (!m_linkUp) {
            return TerminalStatus::noLink(Cause::NotConnected);
        }
        // Clearing uses up the load, whether it succeeds or is refused, so a second clear needs a
        // new load and full read. New punches are only appended, so the snapshot is still the
        // front of the log: with 3 entries read and 2 punched since, 2 remain.
        const bool readToEnd = m_loaded && m_readToEnd;
        m_loaded = false;
        if (!readToEnd) {
            return TerminalStatus::refused(Cause::LogNotReadToEnd);
        }
        if (TerminalStatus status = checkTerminal(terminalNumber, TerminalOperation::ClearLog); !status) {
            return status;
        }
        // Exactly the snapshot goes; punches stored since stay.
        m_log.erase(m_log.begin(), m_log.begin() + static_cast<std::ptrdiff_t>(m_snapshot.size()));
        return TerminalStatus::ok();
    }());
}

TerminalStatus ModelTerminal::setTerminalClock(int terminalNumber, const CivilTime& time) {
    return answer([&] {
        std::unique_lock lock(m_mutex);
        if (TerminalStatus status = checkTerminal(terminalNumber, TerminalOperation::SetClock); !status) {
            return status;
        }
        if (!time.isTerminalTime()) {
            return TerminalStatus::terminalSaidNo(TerminalOperation::SetClock, kBadArgument);
        }
        // The clock does not run: reading it gives back exactly the time last set.
        m_clock = time;
        return TerminalStatus::ok();
    }());
}

TerminalStatus ModelTerminal::readTerminalClock(int terminalNumber, CivilTime& time) {
    return answer([&] {
        std::unique_lock lock(m_mutex);
        if (TerminalStatus status = checkTerminal(terminalNumber, TerminalOperation::ReadClock); !status) {
            return status;
        }
        time = m_clock;
        return TerminalStatus::ok();
    }());
}

TerminalStatus ModelTerminal::armEventDelivery(int terminalNumber, int flag) {
    return answer([&] {
        std::unique_lock lock(m_mutex);
        if (TerminalStatus status = checkTerminal(terminalNumber, TerminalOperation::ArmEvents); !status) {
            return status;
        }
        // Any value but zero arms. Nothing else changes this flag, so it outlives a lost or closed
        // link.
        m_armed = flag != 0;
        return TerminalStatus::ok();
    }());
}

}  // namespace station::testing
