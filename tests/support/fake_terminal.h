#pragma once

#include "terminal_control.h"
#include "terminal_printers.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <ostream>

namespace station::testing {

// A scriptable terminal for handler tests: records every call with its arguments, answers each operation from a
// queue of scripted results (then its default), serves a scripted log to nextAttendanceEntry and raises events on
// demand, synchronously. A test binary that uses it links station_terminal.
class FakeTerminal : public TerminalControl {
public:
    enum class Op { Connect, Disconnect, LoadLog, NextEntry, ClearLog, SetClock, Arm };

    struct Call {
        Op op;
        QList<int> args;  // the integer arguments in order (the port for Connect)
        QString address;  // Connect only
        bool operator==(const Call&) const = default;
    };

    // Scripted failures, one of each kind: the terminal refuses, stays silent, or the link breaks.
    static TerminalStatus refused() {
        return TerminalStatus::terminalSaidNo(TerminalOperation::SetClock, 2);  // BadArgument
    }
    static TerminalStatus noReply() {
        return TerminalStatus::noReply(TerminalStatus::Cause::Silent).withBound(std::chrono::milliseconds(3000));
    }
    static TerminalStatus noLink() { return TerminalStatus::noLink(TerminalStatus::Cause::LinkLost); }

    // Results: each call takes the next scripted one, then the default.
    struct Results {
        QList<TerminalStatus> next;
        TerminalStatus fallback = TerminalStatus::ok();
        TerminalStatus take() { return next.isEmpty() ? fallback : next.takeFirst(); }
    };
    Results connectResults, disconnectResults, loadResults, clearResults, clockResults, armResults;

    // The terminal's stored log. loadAttendanceLog starts reading it from the first entry; after the last one
    // nextAttendanceEntry answers logEnd (EndOfLog, or Failed for a link that breaks there), again and again.
    // Without a load first it answers Failed. A successful clear after a download read to its end removes the
    // entries that download delivered, as the real terminal does, and keeps any added since.
    QList<AttendanceLogEntry> log;
    NextEntry logEnd = NextEntry::EndOfLog;
    // What loadedEntryCount says the loaded log holds, truly or not; -1: it does not say.
    int announced = -1;

    QList<Call> calls;
    // Where the calls are copied when the terminal goes: a link's stop deletes its terminal, and a test may look at
    // what was asked of it afterwards.
    QList<Call>* keepCallsIn = nullptr;
    ~FakeTerminal() override {
        if (keepCallsIn) {
            *keepCallsIn = calls;
        }
    }

    static int countIn(const QList<Call>& calls, Op op) {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [op](const Call& c) { return c.op == op; }));
    }

    int count(Op op) const { return countIn(calls, op); }
    QList<Call> callsOf(Op op) const {
        QList<Call> result;
        for (const Call& call : calls) {
            if (call.op == op) {
                result.append(call);
            }
        }
        return result;
    }

    void raiseAttendance(const AttendanceEvent& event) { emit attendanceEvent(event); }
    void raiseDisconnected(DisconnectReason why = DisconnectReason::NoGoodbye) { emit disconnectedEvent(why); }
    void raiseKey(int keyCode) { emit keyEvent(keyCode); }

    TerminalStatus connectTerminal(const QString& address, int port) override {
        calls.append({Op::Connect, {port}, address});
        return connectResults.take();
    }
    TerminalStatus disconnectTerminal() override {
        calls.append({Op::Disconnect, {}, {}});
        return disconnectResults.take();
    }
    TerminalStatus loadAttendanceLog(int terminalNumber) override {
        calls.append({Op::LoadLog, {terminalNumber}, {}});
        TerminalStatus status = loadResults.take();
        m_position = status ? 0 : -1;
        m_readToEnd = false;
        return status;
    }
    int loadedEntryCount() const override { return m_position < 0 ? -1 : announced; }
    EntryRead nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) override {
        calls.append({Op::NextEntry, {terminalNumber}, {}});
        if (m_position < 0) {
            return EntryRead::failed(noLink());
        }
        if (m_position < log.size()) {
            entry = log[m_position++];
            return EntryRead::entry();
        }
        m_readToEnd = logEnd == NextEntry::EndOfLog;
        return m_readToEnd ? EntryRead::endOfLog() : EntryRead::failed(noLink());
    }
    TerminalStatus clearAttendanceLog(int terminalNumber) override {
        calls.append({Op::ClearLog, {terminalNumber}, {}});
        TerminalStatus status = clearResults.take();
        if (status && m_readToEnd) {
            log.remove(0, m_position);
        }
        m_position = -1;
        m_readToEnd = false;
        return status;
    }
    TerminalStatus setTerminalClock(int terminalNumber, const CivilTime& t) override {
        calls.append({Op::SetClock, {terminalNumber, t.year, t.month, t.day, t.hour, t.minute, t.second}, {}});
        return clockResults.take();
    }
    TerminalStatus armEventDelivery(int terminalNumber, int flag) override {
        calls.append({Op::Arm, {terminalNumber, flag}, {}});
        return armResults.take();
    }

private:
    qsizetype m_position = -1;  // next entry to deliver; -1 before a load
    bool m_readToEnd = false;
};

inline std::ostream& operator<<(std::ostream& os, FakeTerminal::Op op) {
    static const char* const kNames[] = {"connectTerminal",     "disconnectTerminal", "loadAttendanceLog",
                                         "nextAttendanceEntry", "clearAttendanceLog", "setTerminalClock",
                                         "armEventDelivery"};
    return os << kNames[static_cast<int>(op)];
}

inline void PrintTo(const FakeTerminal::Call& call, std::ostream* os) {
    *os << call.op << '(';
    if (call.op == FakeTerminal::Op::Connect) {
        *os << '"' << call.address.toStdString() << "\", ";
    }
    for (qsizetype i = 0; i < call.args.size(); ++i) {
        *os << (i > 0 ? ", " : "") << call.args[i];
    }
    *os << ')';
}

}  // namespace station::testing
