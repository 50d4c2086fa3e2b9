#pragma once

#include "punch.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace station {

// A record as it goes into tbvokt: the tanggal column and the scrambled record text for the data column.
struct StoredPunch {
    QString tanggal;
    QString data;
    bool operator==(const StoredPunch&) const = default;
};

// enroll|YYYY-MM-DD|HH:MM:SS|unit, trimmed of spaces. Both pad the year to four digits; the download pads month
// and day to at least two, the live capture writes their last two: for months and days below 100 both give the
// same text, so a punch has one stored form.
QString realtimeRecordText(const Punch& punch);
QString downloadRecordText(const Punch& punch);

// The row of each builder. tanggal differs: unpadded for live punches, zero-padded for downloaded ones.
// No value when a character of the record cannot be scrambled (a code below the scramble offset).
std::optional<StoredPunch> buildRealtimePunch(const Punch& punch);
std::optional<StoredPunch> buildDownloadPunch(const Punch& punch);

// The record text split at every "|": enroll number, date, time, unit id (and more when the unit id holds "|").
QStringList readRecordPieces(const QString& recordText);

// Why a stored form names no punch.
enum class RecordFault {
    Undecodable,    // it does not unscramble
    NotFourPieces,  // its record text does not split into exactly enroll number, date, time and unit
    NoDateOrTime,   // its date is not three numbers joined by "-", or its time three joined by ":"
};

// The punch a record text names: its four pieces, the date and the time read as numbers of one to four decimal
// digits each ("2026-1-5" and "2026-01-05" alike), nothing trimmed. Whether that moment existed is not judged
// here. Any other count of pieces names none: a "|" inside the enroll number (outside input from the terminal)
// would otherwise choose the unit, date and time that the server receives.
std::variant<RecordedPunch, RecordFault> readRecord(const QString& recordText);
// The same for a stored form (the data column), unscrambled first.
std::variant<RecordedPunch, RecordFault> readStoredForm(const QString& data);

}  // namespace station
