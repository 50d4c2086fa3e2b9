#pragma once

#include "roster_entry.h"

#include <QList>
#include <QMap>
#include <QString>

namespace station::testing {

// Direct looks into a station's database, for what the store's own operations do not show.

// Runs SQL on the station's database; throws when it fails.
void execSql(const QString& folder, const QString& sql);
// tbpegawai in table order.
QList<RosterEntry> rosterRows(const QString& folder);
// jml of every tbvokt row, by ID.
QMap<qint64, int> jmlById(const QString& folder);

}  // namespace station::testing
