#pragma once

#include "terminal_types.h"

#include <QObject>
#include <QString>

namespace station {

// The station's view of the fingerprint terminal: seven blocking operations and three events. The comments name
// the dispatch ID of each operation and the position of each event; our wire protocol reuses them as its codes.
//
// The contract every implementation keeps (tests/terminal/terminal_contract_test.cpp holds it to it):
// - Every operation returns within its bound and says what it came to: Ok, Refused (not carried out; the link stays
//   as it was), NoReply (no answer in time; the link is closed) or NoLink (there was none, none could be made, it
//   broke during the operation, or the station is stopping). Without a link every operation but connectTerminal is
//   NoLink at once.
// - Events reach the owner as soon as the implementation has them, in the order the terminal sent them: from the
//   event loop of the thread the object lives on between operations, and from inside an operation while it waits,
//   so that a punch never waits behind a slow reply. An event the terminal sent before an operation's reply is
//   raised before that operation returns. A handler therefore must not call the object's operations (it may run
//   inside one): it takes the value, or forwards it by a queued signal.
// - An established link that is lost, whatever the cause, raises disconnectedEvent exactly once, with the reason as
//   far as the terminal gave one, and before the operation that found the loss returns; never for
//   disconnectTerminal.
// - A stop (the stop signal of the implementation, when it has one) cuts an operation's wait at once: the request is
//   abandoned, the link kept, and disconnectTerminal still says goodbye, after the reply the terminal owes (waited
//   for briefly) so that the goodbye follows the protocol.
// - The stored log is read as a snapshot: loadAttendanceLog fixes it, nextAttendanceEntry hands it out from its
//   first entry to its end, and reports EndOfLog only after the last entry; a read that breaks off is Failed,
//   never an end. clearAttendanceLog removes exactly the snapshot that was read to its end, and refuses (removing
//   nothing) after a download that broke off or without one. Punches that arrive after the load stay.
// - An object is used from one thread: the one it lives on.
// The terminal's reply status for a request it does not know.
inline constexpr int kUnsupportedReply = 4;

class TerminalControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Ok when the link is up. Connecting while connected replaces the link: when the new one cannot be made, the
    // old one is lost all the same, and reported as lost.
    virtual TerminalStatus connectTerminal(const QString& address, int port) = 0;  // 39
    virtual TerminalStatus disconnectTerminal() = 0;                               // 40
    // Makes the terminal's stored log readable from its first entry.
    virtual TerminalStatus loadAttendanceLog(int terminalNumber) = 0;  // 8
    // How many entries the loaded log holds; -1 when that is not known (or nothing is loaded).
    virtual int loadedEntryCount() const { return -1; }
    virtual EntryRead nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) = 0;  // 145
    // Removes from the terminal what the station has read; never an entry it has not.
    virtual TerminalStatus clearAttendanceLog(int terminalNumber) = 0;                       // 36
    virtual TerminalStatus setTerminalClock(int terminalNumber, const CivilTime& time) = 0;  // 108
    // The terminal's clock as it reads it, its fields unchecked. Changes nothing. A terminal (or an implementation)
    // that cannot tell it refuses.
    virtual TerminalStatus readTerminalClock(int terminalNumber, CivilTime& time) {  // 109
        (void)terminalNumber;
        (void)time;
        return TerminalStatus::terminalSaidNo(TerminalOperation::ReadClock, kUnsupportedReply);
    }
    virtual TerminalStatus armEventDelivery(int terminalNumber, int flag) = 0;  // 171

signals:
    void attendanceEvent(const station::AttendanceEvent& event);  // position 25
    void disconnectedEvent(station::DisconnectReason reason);     // position 15
    void keyEvent(int keyCode);                                   // position 10
};

}  // namespace station
