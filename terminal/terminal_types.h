#pragma once

// The values that cross the terminal seam: what the station asks of the terminal, what it gets back and why an
// operation did not go through. Plain values only, so that the wire protocol and the simulated terminal can use
// them without the QObject side of TerminalControl.

#include <QString>

#include <utility>

namespace station {

// Every operation names terminal 1, and the terminal listens on port 4370.
inline constexpr int kTerminalNumber = 1;
inline constexpr int kTerminalPort = 4370;

// The years the terminal's calendar holds: a clock outside them is refused, so no punch is stamped outside them.
inline constexpr int kTerminalFirstYear = 2000;
inline constexpr int kTerminalLastYear = 2099;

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

// What one terminal operation came to. Anything but Ok carries a message the operator can read, in the station's
// language; it never holds a secret.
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

    static TerminalStatus ok() { return TerminalStatus(Code::Ok, QString()); }
    static TerminalStatus refused(QString message) { return TerminalStatus(Code::Refused, std::move(message)); }
    static TerminalStatus noReply(QString message) { return TerminalStatus(Code::NoReply, std::move(message)); }
    static TerminalStatus noLink(QString message) { return TerminalStatus(Code::NoLink, std::move(message)); }

    Code code() const { return m_code; }
    bool isOk() const { return m_code == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    // Empty for Ok.
    const QString& message() const { return m_message; }

    bool operator==(const TerminalStatus&) const = default;

private:
    TerminalStatus(Code code, QString message) : m_code(code), m_message(std::move(message)) {}

    Code m_code = Code::Ok;
    QString m_message;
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
    TerminalStatus status = TerminalStatus::noLink(QStringLiteral("log presensi Mesin FP belum dibaca"));
};

}  // namespace station
