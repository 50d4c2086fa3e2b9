// The roster reply, as raw bytes from the server. Besides crashes the fuzzer's limits (-rss_limit_mb, -timeout)
// watch that entity bombs and deep nesting stay cheap; the checks below make sure nothing expands at all.

#include "fuzz_support.h"
#include "roster_reader.h"

#include <QXmlStreamReader>

namespace {

// "item" elements as a second, streaming reader sees them.
qsizetype countItems(const QByteArray& reply) {
    QXmlStreamReader reader(reply);
    qsizetype items = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.qualifiedName() == u"item") {
            ++items;
        }
    }
    return reader.hasError() ? -1 : items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    station::fuzz::silenceQtMessages();
    const QByteArray reply = station::fuzz::inputView(data, size).toByteArray();
    const station::RosterReading reading = station::readRoster(reply);
    if (!reading.wellFormed) {
        FUZZ_CHECK(reading.entries.isEmpty());
        return 0;
    }
    // Every item, nested ones included, gives one entry.
    FUZZ_CHECK(reading.entries.size() == countItems(reply));
    // With no entity declared, no text can grow: none is longer than the reply's bytes.
    for (const station::RosterEntry& e : reading.entries) {
        for (const QString* field : {&e.nip, &e.nama, &e.golongan, &e.ruang, &e.finger_id}) {
            FUZZ_CHECK(field->size() <= reply.size());
        }
    }
    return 0;
}
