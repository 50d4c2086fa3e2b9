#pragma once

#include "civil_time.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace station {

// One punch: who, when (as the terminal delivers it), and at which unit.
struct AttendanceRecord {
    QString enrollNumber;
    CivilTime at;
    QString unitId;
};

// A record as it goes into tbvokt: the tanggal column and the scrambled record text for the data column.
struct StoredPunch {
    QString tanggal;
    QString data;
    bool operator==(const StoredPunch&) const = default;
};

// enroll|YYYY-MM-DD|HH:MM:SS|unit, trimmed of spaces. The live capture writes the year as it is, the download
// pads it to four digits; for four-digit years both give the same text, so a punch has one stored form.
QString realtimeRecordText(const AttendanceRecord& record);
QString downloadRecordText(const AttendanceRecord& record);

// The row of each builder. tanggal differs: unpadded for live punches, zero-padded for downloaded ones.
// No value when a character of the record cannot be scrambled (a code below the scramble offset).
std::optional<StoredPunch> buildRealtimePunch(const AttendanceRecord& record);
std::optional<StoredPunch> buildDownloadPunch(const AttendanceRecord& record);

// The record text split at every "|": enroll number, date, time, unit id (and more when the unit id holds "|").
QStringList readRecordPieces(const QString& recordText);

// The four pieces of a record text, named.
struct RecordFields {
    QString enrollNumber;
    QString date;
    QString time;
    QString unitId;
    bool operator==(const RecordFields&) const = default;
};

// The pieces of a record text that splits into exactly the four it was built from. Any other count gives none: a
// "|" inside the enroll number (outside input from the terminal) would otherwise choose the unit, date and time
// that the server receives, so such a record is never read as a punch.
std::optional<RecordFields> readRecordFields(const QString& recordText);

}  // namespace station
