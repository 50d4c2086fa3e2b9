/*
 * Tests whether a status text is the connected word, ignoring case.
 */
#include "status_words.h"

#include "text.h"

namespace station {

bool isConnectedWord(const QString& text) { return trimSpaces(text).toUpper() == QStringLiteral("TERSAMBUNG"); }

}  // namespace station
