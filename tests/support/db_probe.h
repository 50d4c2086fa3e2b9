#pragma once

#include "roster_entry.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

struct sqlite3;

namespace station::testing {

// Looks into a station's database from outside, with a connection of the test's own, as another program on the
// machine would, so that checks do not rest on the code under test. Every function throws std::runtime_error when
// the database cannot be read or the SQL fails.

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
// jml of every tbvokt row, by ID.
QMap<qint64, int> jmlById(const QString& folder);
// tbpegawai in table order.
QList<RosterEntry> readTbpegawai(const QString& folder);
// What PRAGMA integrity_check says: "ok" for a sound file.
QString integrityCheck(const QString& folder);

// Runs one statement through a read-write connection. Each result row is its columns joined by "|" (NULL as the
// empty text); a statement that returns no rows gives an empty list.
QStringList querySql(const QString& folder, const char* sql);
// Runs statements (several, separated by ";") through a read-write connection, for what a test sets up or breaks.
void execSql(const QString& folder, const QString& sql);

// Replaces the folder's database with one as another program makes it: the three tables alone (tbpegawai,
// tbvokt with ID, tanggal, data and jml, tmptableku), none of the station's own indexes, tables or triggers;
// owner-only.
void makeForeignStore(const QString& folder);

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
