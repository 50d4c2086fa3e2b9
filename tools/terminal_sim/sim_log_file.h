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

// A missing file is an empty log. On a malformed line: none, and `error` names the line.
std::optional<std::vector<AttendanceLogEntry>> loadLogFile(const QString& path, QString& error);
// Replaces the file as a whole (write to a temporary file, then rename), so a crash never leaves half a log.
bool saveLogFile(const QString& path, const std::vector<AttendanceLogEntry>& entries, QString& error);

// An entry as the simulated terminal records a punch: verified by finger, no in/out state, no work code.
AttendanceLogEntry makeEntry(const QString& enrollNumber, const CivilTime& at);

}  // namespace station::sim
