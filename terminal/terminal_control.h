#pragma once

#include "terminal_types.h"

#include <QObject>
#include <QString>

namespace station {

// The station's view of the fingerprint terminal: seven blocking operations (each bounded in time) and three
// events, all on the one UI thread. The comments name the dispatch ID of each operation and the position of each
// event; our wire protocol reuses them as its codes.
//
// Every operation says what it came to: done, refused (the link stays as it was), no reply in time, or no link.
// An established link that is lost, whatever the cause, raises disconnectedEvent once, from the event loop.
class TerminalControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Ok when the link is up. Connecting while connected replaces the link: when the new one cannot be made, the
    // old one is lost all the same, and reported as lost.
    virtual TerminalStatus connectTerminal(const QString& address, int port) = 0;  // 39
    virtual TerminalStatus disconnectTerminal() = 0;                               // 40
    // Makes the terminal's stored log readable from its first entry.
    virtual TerminalStatus loadAttendanceLog(int terminalNumber) = 0;                          // 8
    virtual EntryRead nextAttendanceEntry(int terminalNumber, AttendanceLogEntry& entry) = 0;  // 145
    // Removes from the terminal what the station has read; never an entry it has not.
    virtual TerminalStatus clearAttendanceLog(int terminalNumber) = 0;  // 36
    virtual TerminalStatus setTerminalClock(int terminalNumber, int year, int month, int day, int hour, int minute,
                                            int second) = 0;                    // 108
    virtual TerminalStatus armEventDelivery(int terminalNumber, int flag) = 0;  // 171

signals:
    void attendanceEvent(const station::AttendanceEvent& event);  // position 25
    void disconnectedEvent();                                     // position 15
    void keyEvent(int keyCode);                                   // position 10
};

}  // namespace station
