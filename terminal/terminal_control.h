#pragma once

#include <QObject>
#include <QString>

namespace station {

// Every operation names terminal 1, and the terminal listens on port 4370.
inline constexpr int kTerminalNumber = 1;
inline constexpr int kTerminalPort = 4370;

// One stored entry of the terminal's log, as nextAttendanceEntry delivers it.
struct AttendanceLogEntry {
    QString enrollNumber;
    int verifyMode = 0;
    int inOutMode = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int workCode = 0;
    bool operator==(const AttendanceLogEntry&) const = default;
};

// A live punch, as the attendance event delivers it (three integers before the date).
struct AttendanceEvent {
    QString enrollNumber;
    int isInvalid = 0;
    int attendanceState = 0;
    int verifyMethod = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int workCode = 0;
    bool operator==(const AttendanceEvent&) const = default;
};

enum class NextEntry { Entry, EndOfLog, Failed };  // Failed: the link broke before the end of the log

// The station's view of the fingerprint terminal: seven blocking operations (each bounded in time) and three
// events, all on the one UI thread. The comments name the dispatch ID of each operation and the position of each
// event; our wire protocol reuses them as its codes.
class TerminalControl : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // True when the link is up. Connecting while connected replaces the link.
    virtual bool connectTerminal(QString& address, int port) = 0;  // 39
    virtual bool disconnectTerminal() = 0;                         // 40
    // Makes the terminal's stored log readable from its first entry.
    virtual bool loadAttendanceLog(int& terminalNumber) = 0;                                    // 8
    virtual NextEntry nextAttendanceEntry(int& terminalNumber, AttendanceLogEntry& entry) = 0;  // 145
    // Removes from the terminal what the station has read; never an entry it has not.
    virtual bool clearAttendanceLog(int terminalNumber) = 0;  // 36
    virtual bool setTerminalClock(int terminalNumber, int year, int month, int day, int hour, int minute,
                                  int second) = 0;                    // 108
    virtual bool armEventDelivery(int terminalNumber, int flag) = 0;  // 171

signals:
    void attendanceEvent(const station::AttendanceEvent& event);  // position 25
    void disconnectedEvent();                                     // position 15
    void keyEvent(int keyCode);                                   // position 10
};

}  // namespace station
