#pragma once

#include "civil_time.h"

#include <QString>

namespace station {

// One punch: who (the enroll number as the terminal gives it), when (as the terminal stamped it) and at which
// unit. Made where a punch enters the station (the live event, the terminal's log) and read back from its stored
// record; how it is written down is the store's business.
struct Punch {
    QString enrollNumber;
    CivilTime at;
    QString unitId;
    bool operator==(const Punch&) const = default;
};

// A punch read back from its stored record, with the record's own texts beside it. The upload sends the date and
// the time as the record wrote them and the record text whole, so that a row written by an older version or by
// another program ("2026-1-5") goes to the server byte for byte as it was stored.
struct RecordedPunch {
    Punch punch;
    QString dateText;    // the record's date, as written
    QString timeText;    // the record's time, as written
    QString recordText;  // the whole record text
    bool operator==(const RecordedPunch&) const = default;
};

}  // namespace station
