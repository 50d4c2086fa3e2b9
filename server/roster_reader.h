#pragma once

#include "roster_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace station {

// What a roster reply held.
struct RosterReading {
    // True when the reply was a well-formed XML document without a DTD, within the nesting bound and within the
    // size bounds. A reply that is not (an error page, garbage, an entity bomb) yields no entries.
    bool wellFormed = false;
    // The reply was refused for its size alone (bytes, items or nodes beyond the bounds below).
    bool tooLarge = false;
    // Every "item" element anywhere in the document, in document order (an outer item before the items inside it).
    QList<RosterEntry> entries;

    // Only such a reply may replace the station's roster: a roster in which no item names a finger_id (a page of
    // empty items) would leave every punch without a name.
    bool holdsRoster() const;
};

// Most elements a roster document may nest; a real roster needs three or four.
inline constexpr int kMaxRosterDepth = 64;
// Size bounds of a roster reply, so that what the reader keeps stays bounded whatever the server sends. An office
// has hundreds of employees, a large one thousands; an item takes a few hundred bytes and about twenty nodes.
inline constexpr qsizetype kMaxRosterBytes = qsizetype{8} * 1024 * 1024;
inline constexpr qsizetype kMaxRosterItems = 50000;
inline constexpr qsizetype kMaxRosterNodes = 2000000;

// The reply's text. By the charset its Content-Type names, else by the document's encoding declaration (a byte
// order mark before either); without one, UTF-8 when the bytes are valid UTF-8 and Windows-1252 otherwise, the
// encoding an office server's database most often hands out. A declared charset is followed even where a byte
// does not fit it: that byte alone becomes U+FFFD.
QString decodeRosterReply(const QByteArray& reply, const QByteArray& contentType = {});

// Reads a roster reply. For each item, each field is the text content of the item's first child element of that
// name (nip, nama, golongan, ruang, finger_id); a missing child gives the empty text. Texts are not trimmed.
RosterReading readRoster(const QByteArray& reply, const QByteArray& contentType = {});

}  // namespace station
