#pragma once

// The values that cross the terminal seam: what the station asks of the terminal, what it gets back and why an
// operation did not go through. Plain values only, so that the wire protocol and the simulated terminal can use
// them without the QObject side of TerminalControl.

#include "civil_time.h"

#include <QString>

#include <chrono>
#include <utility>

namespace station {

// Every operation names terminal 1, and the terminal listens on port 4370.
inline constexpr int kTerminalNumber = 1;
inline constexpr int kTerminalPort = 4370;

// One stored entry of the terminal's log, as nextAttendanceEntry delivers it.
struct AttendanceLogEntry {
    QString enrollNumber;
    int verifyMode = 0;
    int inOutMode = 0;
    CivilTime at;  // as the terminal stamped it
    int workCode = 0;
    bool operator==(const AttendanceLogEntry&) const = default;
};

// A live punch, as the attendance event delivers it (three integers before the date).
struct AttendanceEvent {
    QString enrollNumber;
    int isInvalid = 0;
    int attendanceState = 0;
    int verifyMethod = 0;
    CivilTime at;  // as the terminal stamped it
    int workCode = 0;
    bool operator==(const AttendanceEvent&) const = default;
};

// Why an established link ended, as disconnectedEvent tells it. The terminal's own reasons travel in its Disconnected
// event as these numbers (1 and up); a number this station does not know yet is kept as it came.
enum class DisconnectReason : qint32 {
    NoGoodbye = -1,  // the link broke without the terminal saying so: closed, reset, silent or garbled; never sent
    NotGiven = 0,    // the terminal said goodbye without a reason, as older terminals do
    ReplacedByAnotherClient = 1,  // another client connected: the terminal serves one at a time
    ShuttingDown = 2,             // the terminal is switching off or restarting
    Idle = 3,                     // the terminal ended a link that had been quiet too long
    ProtocolError = 4,            // the terminal took what the station sent for something our protocol does not allow
};

// The operations of the seam, for naming the one a status belongs to.
enum class TerminalOperation { Connect, Disconnect, LoadLog, FetchLog, ClearLog, SetClock, ReadClock, ArmEvents };

// What one terminal operation came to: its code, and for anything but Ok the cause with what the operator must be
// told about it (the address, the bound that ran out, the terminal's own reply code). The words the operator reads
// are the station's work, not the driver's; a status never holds a secret.
class TerminalStatus {
public:
    enum class Code {
        Ok,
        // Not carried out: the terminal answered no, or the station would not ask. A link that was up stays up,
        // except after a connect, which has closed the old link before the terminal refused the new one.
        Refused,
        NoReply,  // the terminal did not answer within the bound; the link is closed
        NoLink,   // there was no link, none could be made, or it broke during the operation
    };
    enum class Cause {
        None,
        // Refused
        TerminalSaidNo,   // the terminal refused the operation; replyCode() is its reply status
        PortOutOfRange,   // port() is the one asked for
        LogNotLoaded,     // an entry asked for before a log was loaded, or after its download broke off
        LogNotReadToEnd,  // a clear after a download that did not reach the log's end: nothing is removed
        // The station would read no further: the terminal handed out more entries than it said its log holds
        // (entries() is what it said), or more than any log holds (entries() is the bound).
        MoreThanAnnounced,
        MoreThanBound,
        // NoReply
        Silent,         // no reply to a request within bound()
        AddressSilent,  // the terminal's name was not resolved within bound()
        ConnectSilent,  // the terminal did not take the connection within bound()
        // NoLink
        NotConnected,       // no link to begin with
        LinkLost,           // the link broke, or the terminal said goodbye
        Garbled,            // the terminal sent what the protocol does not allow; the link was closed
        AddressNotFound,    // the terminal's name has no address
        ConnectionRefused,  // nothing listens at address()
        Unreachable,        // address() cannot be reached
        NothingRead,        // no entry has been asked for yet
        Stopped,            // the station is stopping: the wait was cut, the link kept only for the goodbye
    };

    static TerminalStatus ok() { return TerminalStatus(Code::Ok, Cause::None); }
    static TerminalStatus refused(Cause cause) { return TerminalStatus(Code::Refused, cause); }
    static TerminalStatus noReply(Cause cause) { return TerminalStatus(Code::NoReply, cause); }
    static TerminalStatus noLink(Cause cause) { return TerminalStatus(Code::NoLink, cause); }
    // The terminal answered the operation with a refusal.
    static TerminalStatus terminalSaidNo(TerminalOperation operation, int replyCode) {
        TerminalStatus status(Code::Refused, Cause::TerminalSaidNo);
        status.m_operation = operation;
        status.m_number = replyCode;
        return status;
    }

    TerminalStatus& withAddress(QString address) {
        m_address = std::move(address);
        return *this;
    }
    TerminalStatus& withBound(std::chrono::milliseconds bound) {
        m_bound = bound;
        return *this;
    }
    TerminalStatus& withPort(int port) {
        m_number = port;
        return *this;
    }
    TerminalStatus& withEntries(int entries) {
        m_number = entries;
        return *this;
    }

    Code code() const { return m_code; }
    Cause cause() const { return m_cause; }
    bool isOk() const { return m_code == Code::Ok; }
    explicit operator bool() const { return isOk(); }

    TerminalOperation operation() const { return m_operation; }  // with TerminalSaidNo
    int replyCode() const { return m_number; }                   // with TerminalSaidNo
    int port() const { return m_number; }                        // with PortOutOfRange
    int entries() const { return m_number; }                     // with MoreThanAnnounced, MoreThanBound
    std::chrono::milliseconds bound() const { return m_bound; }  // with Silent, AddressSilent, ConnectSilent
    const QString& address() const { return m_address; }         // with the connect's causes

    bool operator==(const TerminalStatus&) const = default;

private:
    TerminalStatus(Code code, Cause cause) : m_code(code), m_cause(cause) {}

    Code m_code = Code::Ok;
    Cause m_cause = Cause::None;
    TerminalOperation m_operation = TerminalOperation::Connect;
    int m_number = 0;
    std::chrono::milliseconds m_bound{0};
    QString m_address;
};

enum class NextEntry {
    Entry,     // the entry was filled in
    EndOfLog,  // every entry of the loaded log has been delivered
    Failed,    // the read broke off before the end (or no log was loaded): never an end
};

// What one nextAttendanceEntry gives: an entry, the end of the log, or why the read broke off. A default one says
// that nothing was read.
struct EntryRead {
    static EntryRead entry() { return {NextEntry::Entry, TerminalStatus::ok()}; }
    static EntryRead endOfLog() { return {NextEntry::EndOfLog, TerminalStatus::ok()}; }
    static EntryRead failed(TerminalStatus why) { return {NextEntry::Failed, std::move(why)}; }

    NextEntry next = NextEntry::Failed;
    // Not Ok exactly when next is Failed.
    TerminalStatus status = TerminalStatus::noLink(TerminalStatus::Cause::NothingRead);
};

}  // namespace station
