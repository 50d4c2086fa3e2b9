#pragma once

#include "terminal_types.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace station::sim {

// The simulated terminal's stored log as a text file, one entry a line: "ENROLL YYYY-MM-DD HH:MM:SS". The enroll
// number is everything before the last 20 characters, spaces included.
QString formatLogLine(const AttendanceLogEntry& entry);
std::optional<AttendanceLogEntry> parseLogLine(QStringView line);
// The same shape, the stamp's numbers taken as written whether or not they name a moment that exists
// ("2026-02-30 24:00:00"): what a terminal whose clock has gone wrong stores.
std::optional<AttendanceLogEntry> parseLogLineAsWritten(QStringView line);

// A missing file is an empty log. On a malformed line: none, and `error` names the line. Stamps are taken as
// written, so that a log saved with a wrong clock's stamps loads again. A last line without its line break that
// does not read is an append cut short: it is left out, and `tornTail` (when given) says so, so that the caller
// writes the file anew before appending to it.
std::optional<std::vector<AttendanceLogEntry>> loadLogFile(const QString& path, QString& error,
                                                           bool* tornTail = nullptr);
// Replaces the file as a whole (write to a temporary file, then rename), so a crash never leaves half a log.
bool saveLogFile(const QString& path, const std::vector<AttendanceLogEntry>& entries, QString& error);
// Adds one entry at the end of the file, in one write: a punch costs the same whatever the log holds.
bool appendLogFile(const QString& path, const AttendanceLogEntry& entry, QString& error);

// An entry as the simulated terminal records a punch: verified by finger, no in/out state, no work code.
AttendanceLogEntry makeEntry(const QString& enrollNumber, const CivilTime& at);

}  // namespace station::sim
