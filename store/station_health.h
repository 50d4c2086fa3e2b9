#pragma once

#include "status.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace station {

// One punch as its stored record says: who, and when the terminal stamped it (local time).
struct PunchSummary {
    QString enrollNumber;
    QDateTime time;
};

// What the person looking after a station wants to know from its database.
struct StationHealth {
    qint64 rosterSize = 0;
    qint64 punchesToday = 0;                     // rows whose tanggal is today's date, as either builder writes it
    qint64 pendingRows = 0;                      // jml = 0
    qint64 unreadablePendingRows = 0;            // pending rows that are no punch record with a date and time
    std::optional<PunchSummary> oldestPending;   // by the punch's own time
    std::optional<PunchSummary> newestAccepted;  // the accepted row stored last
};

// Reads the figures from the folder's database in one read transaction, so that they agree with each other. The
// connection is read-only: it never writes the file, and a running station's writes go on meanwhile.
StatusOr<StationHealth> readStationHealth(const QString& folder, QDate today);

}  // namespace station
