#pragma once

#include <QStringList>

namespace station::testing {

// Runs SQL on a station folder's database through a connection of the test's own, so that checks do not rest on
// the code under test. Each result row is its columns joined by "|" (NULL as the empty text); a statement that
// returns no rows gives an empty list. Throws when the SQL fails.
QStringList querySql(const QString& folder, const char* sql);

}  // namespace station::testing
