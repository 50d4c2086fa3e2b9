#pragma once

#include "attendance_record.h"
#include "roster_entry.h"
#include "terminal_types.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace station::bench {

// A made-up office whose punches and roster look like a real station's: employees with enroll numbers from 1001,
// each punching in around 07:00 and out around 16:00 every day, at one organisation unit.
inline constexpr int kOfficeEmployees = 2000;
inline constexpr int kFirstEnrollNumber = 1001;
inline const QString kBenchUnitId = QStringLiteral("1301");

// The k-th punch of the office, in time order; distinct k give distinct records.
Punch officePunch(qint64 k);
// The first `count` office punches as the capture stores them: a backlog for the uploads.
std::vector<StoredPunch> officeBacklogRows(qint64 count);

AttendanceLogEntry toLogEntry(const Punch& record);
// The office's first `count` punches as a terminal's stored log.
std::vector<AttendanceLogEntry> officeLog(qint64 count);
// terminal-sim's stored log file for the entries: "ENROLL YYYY-MM-DD HH:MM:SS" a line, UTF-8.
QByteArray terminalLogText(const std::vector<AttendanceLogEntry>& entries);
AttendanceEvent toEvent(const Punch& record);

// count employees with enroll numbers kFirstEnrollNumber, kFirstEnrollNumber + 1, ...
QList<RosterEntry> officeRoster(int count);

// The roster as the web service sends it.
QByteArray rosterDocument(const QList<RosterEntry>& roster);

}  // namespace station::bench
