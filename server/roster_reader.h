#pragma once

#include "roster_entry.h"

#include <QByteArray>
#include <QList>

namespace station {

// What a roster reply held.
struct RosterReading {
    // True when the reply was a well-formed XML document without a DTD and within the nesting bound. A reply that
    // is not (an error page, garbage, an entity bomb) yields no entries.
    bool wellFormed = false;
    // Every "item" element anywhere in the document, in document order (an outer item before the items inside it).
    QList<RosterEntry> entries;

    // Only such a reply may replace the station's roster.
    bool holdsRoster() const { return wellFormed && !entries.isEmpty(); }
};

// Most elements a roster document may nest; a real roster needs three or four.
inline constexpr int kMaxRosterDepth = 64;

// Reads a roster reply. For each item, each field is the text content of the item's first child element of that
// name (nip, nama, golongan, ruang, finger_id); a missing child gives the empty text. Texts are not trimmed.
RosterReading readRoster(const QByteArray& reply);

}  // namespace station
