#pragma once

#include "roster_entry.h"

#include <QList>
#include <QString>

#include <vector>

struct sqlite3;

namespace station::testing {

// Looks into a station's database from outside, with a connection of the test's own, as another program on the
// machine would. Every function throws std::runtime_error when the database cannot be read.

struct TbvoktRow {
    qint64 id = 0;
    QString tanggal;
    QString data;
    int jml = 0;
};

// Every row of tbvokt, in ID order, read through a read-only connection.
std::vector<TbvoktRow> readTbvokt(const QString& folder);
// Rows with jml = 0.
int countPending(const QString& folder);
// tbpegawai in table order.
QList<RosterEntry> readTbpegawai(const QString& folder);
// What PRAGMA integrity_check says: "ok" for a sound file.
QString integrityCheck(const QString& folder);

// Holds the database's write lock (BEGIN EXCLUSIVE) from construction until release or destruction, as a backup
// program or a second writer would.
class ExclusiveLock {
public:
    explicit ExclusiveLock(const QString& folder);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    void release();

private:
    sqlite3* m_db = nullptr;
};

}  // namespace station::testing
