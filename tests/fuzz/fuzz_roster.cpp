// The roster reply, as raw bytes from the server, read without a Content-Type and with one that names a charset.
// Besides crashes the fuzzer's limits (-rss_limit_mb, -timeout) watch that entity bombs, deep nesting and nested
// fields stay cheap; the checks below make sure nothing expands at all.

#include "fuzz_support.h"
#include "roster_reader.h"

#include <QXmlStreamReader>

namespace {

// "item" elements as a second, streaming reader sees them in the same text.
qsizetype countItems(const QString& text) {
    QXmlStreamReader reader(text);
    qsizetype items = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.qualifiedName() == u"item") {
            ++items;
        }
    }
    return reader.hasError() ? -1 : items;
}

void check(const QByteArray& reply, const QByteArray& contentType) {
    const station::RosterReading reading = station::readRoster(reply, contentType);
    if (!reading.wellFormed) {
        FUZZ_CHECK(reading.entries.isEmpty());
        FUZZ_CHECK(!reading.holdsRoster());
        return;
    }
    FUZZ_CHECK(!reading.tooLarge);
    FUZZ_CHECK(reading.entries.size() <= station::kMaxRosterItems);
    // Every item, nested ones included, gives one entry.
    const QString text = station::decodeRosterReply(reply, contentType);
    FUZZ_CHECK(reading.entries.size() == countItems(text));
    // With no entity declared, no text can grow: none is longer than the reply's text.
    bool named = false;
    for (const station::RosterEntry& e : reading.entries) {
        for (const QString* field : {&e.nip, &e.nama, &e.golongan, &e.ruang, &e.finger_id}) {
            FUZZ_CHECK(field->size() <= text.size());
        }
        named = named || !e.finger_id.trimmed().isEmpty();
    }
    // Only a roster in which some item names a finger_id may replace the station's.
    FUZZ_CHECK(reading.holdsRoster() == named);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    station::fuzz::silenceQtMessages();
    const QByteArray reply = station::fuzz::inputView(data, size).toByteArray();
    check(reply, {});
    check(reply, QByteArrayLiteral("text/xml; charset=windows-1252"));
    return 0;
}
