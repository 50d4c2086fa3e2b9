#pragma once

#include "attendance_record.h"
#include "status.h"

#include <QString>

#include <functional>
#include <vector>

namespace station::bench {

// Path of the station's database file in a folder.
QString storeFileIn(const QString& folder);

// Adds rows to tbvokt of an existing store file with the given jml, each with its stored time (now) in tbstored
// as the station stores it, in one transaction and without syncing: a prepared store is scratch data, rebuilt
// when lost. Into an empty store, the indexes are dropped for the inserts and built again after them (a sort
// instead of millions of inserts at random places). The WAL is folded back into the file before it is closed, so the
// file can be copied alone.
Status addPunches(const QString& storeFile, const std::vector<StoredPunch>& rows, int jml);
// The same for `count` rows made one at a time, so that ten million rows never sit in memory at once.
Status addPunches(const QString& storeFile, qint64 count, const std::function<StoredPunch(qint64)>& row, int jml);

// A store file with the product's schema and the rows made by `rows`, kept in benchDataDir() between runs under
// `name` and a digest of the schema, so that a schema change prepares the store afresh. The cached file's path.
StatusOr<QString> cachedStore(const QString& name, int jml, const std::function<std::vector<StoredPunch>()>& rows);
// The same with the rows made one at a time; `more` then adds to the file before it is kept (other rows, say).
StatusOr<QString> cachedStore(const QString& name, int jml, qint64 count, const std::function<StoredPunch(qint64)>& row,
                              const std::function<Status(const QString& storeFile)>& more = {});

// A station folder's dbvokt.mdb made from a cached store.
Status copyStoreInto(const QString& cachedFile, const QString& folder);

// SELECT count(*) FROM <table> [WHERE ...]: the SQL is the caller's constant, never built from data.
StatusOr<qint64> countRows(const QString& folder, const char* countSql);

}  // namespace station::bench
