#pragma once

#include "status.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace station {

// One punch as its stored record says: who, and when the terminal stamped it (local time by the terminal's
// clock), and when this station stored it (by its own clock; invalid when the row has no stored time).
struct PunchSummary {
    QString enrollNumber;
    QDateTime time;
    QDateTime storedAt;
};

// What the person looking after a station wants to know from its database.
struct StationHealth {
    qint64 rosterSize = 0;
    qint64 punchesToday = 0;           // rows whose tanggal is today's date, as either builder writes it
    qint64 pendingRows = 0;            // jml = 0
    qint64 unreadablePendingRows = 0;  // pending rows that are no punch record with a date and time
    // The pending punch stored first, by its stored time: how long a punch has waited is counted from when it was
    // stored, never from the date the terminal gave it (a terminal's clock may run ahead or behind).
    std::optional<PunchSummary> oldestPending;
    qint64 pendingWithoutStoredTime = 0;         // readable pending rows with no row in tbstored
    std::optional<PunchSummary> newestAccepted;  // the accepted row stored last
    qint64 storedRows = 0;                       // every row of tbvokt, pending or accepted
    QDateTime lastStoredAt;                      // when the newest row was stored; invalid when none has a time

    // Rows the server has accepted; with storedRows a total that only grows while rows are never deleted.
    qint64 acceptedRows() const { return storedRows - pendingRows; }
};
// Reads the figures from the folder's database in one read transaction, so that they agree with each other. The
// connection is read-only: it never writes the file, and a running station's writes go on meanwhile. Its cost
// does not grow with the accepted rows: the counts go through indexes (pending rows, tanggal), and only the
// pending rows are read, and the total of rows comes from the count the store keeps. A database not yet opened by a
// station of this version, without tbstored, the tanggal index or that count, is read all the same: its pending
// rows then have no stored time, and today's count and the total scan.
StatusOr<StationHealth> readStationHealth(const QString& folder, QDate today);

}  // namespace station
