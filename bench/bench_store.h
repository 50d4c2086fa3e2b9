#pragma once

#include "attendance_record.h"
#include "status.h"

#include <QString>

#include <functional>
#include <vector>

namespace station::bench {

// Path of the station's database file in a folder.
QString storeFileIn(const QString& folder);

// Adds rows to tbvokt of an existing store file with the given jml, in one transaction and without syncing: a
// prepared store is scratch data, rebuilt when lost. The WAL is folded back into the file before it is closed,
// so the file can be copied alone.
Status addPunches(const QString& storeFile, const std::vector<StoredPunch>& rows, int jml);

// A store file with the product's schema and the rows made by `rows`, kept in benchDataDir() between runs under
// `name` and a digest of the schema, so that a schema change prepares the store afresh. The cached file's path.
StatusOr<QString> cachedStore(const QString& name, int jml, const std::function<std::vector<StoredPunch>()>& rows);

// A station folder's dbvokt.mdb made from a cached store.
Status copyStoreInto(const QString& cachedFile, const QString& folder);

// SELECT count(*) FROM <table> [WHERE ...]: the SQL is the caller's constant, never built from data.
StatusOr<qint64> countRows(const QString& folder, const char* countSql);

}  // namespace station::bench
