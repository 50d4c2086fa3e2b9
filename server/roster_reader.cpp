#include "roster_reader.h"

#include "server_logging.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace station {
namespace {

// The charset parameter of a Content-Type value: `text/xml; charset="windows-1252"` gives windows-1252.
QByteArray charsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.first(equals).trimmed().toLower() != "charset") {
            continue;
        }
        QByteArray value = parameter.sliced(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.sliced(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

// The encoding named by an XML declaration at the very start of the bytes, in an ASCII-compatible encoding.
QByteArray declaredEncoding(const QByteArray& reply) {
    if (!reply.startsWith("<?xml")) {
        return {};
    }
    const qsizetype end = reply.indexOf("?>");
    if (end < 0 || end > 512) {
        return {};
    }
    static const QRegularExpression kEncoding(QStringLiteral(R"(\sencoding\s*=\s*(["'])([A-Za-z][A-Za-z0-9._-]*)\1)"));
    const QRegularExpressionMatch match = kEncoding.match(QString::fromLatin1(reply.first(end)));
    return match.hasMatch() ? match.captured(2).toLatin1() : QByteArray();
}

// Servers that say Latin-1 or ASCII send its superset, Windows-1252, as browsers assume too: 0x92 is an
// apostrophe there, not a control character.
QByteArray windows1252ForLatin1(const QByteArray& name) {
    static const QList<QByteArray> kLatin1Labels = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
                                                    "us-ascii",   "ascii",     "cp819",      "ibm819"};
    return kLatin1Labels.contains(name.toLower()) ? QByteArrayLiteral("windows-1252") : name;
}

std::optional<QString> decodeAs(const QByteArray& name, const QByteArray& reply) {
    if (name.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray label = windows1252ForLatin1(name);
    QStringDecoder decoder(label.constData());
    if (!decoder.isValid()) {
        qCInfo(lcServer).noquote() << "roster reply names an unknown charset:" << QString::fromLatin1(name);
        return std::nullopt;
    }
    QString text = decoder.decode(reply);
    if (decoder.hasError()) {
        qCInfo(lcServer).noquote() << "roster reply holds bytes that are not" << QString::fromLatin1(name);
    }
    return text;
}

QString windows1252(const QByteArray& reply) {
    // Qt reaches Windows-1252 through ICU; a build without it still reads every byte, as Latin-1.
    QStringDecoder decoder("windows-1252");
    return decoder.isValid() ? decoder.decode(reply) : QString::fromLatin1(reply);
}

// The five fields of an entry, in the order of RosterEntry.
constexpr std::array<const char16_t*, 5> kFieldNames = {u"nip", u"nama", u"golongan", u"ruang", u"finger_id"};

QString* field(RosterEntry& entry, int index) {
    const std::array<QString*, 5> fields = {&entry.nip, &entry.nama, &entry.golongan, &entry.ruang, &entry.finger_id};
    return fields[static_cast<size_t>(index)];
}

int fieldIndex(QStringView name) {
    for (size_t i = 0; i < kFieldNames.size(); ++i) {
        if (name == QStringView(kFieldNames[i])) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// One open element while reading.
struct Open {
    qsizetype item = -1;   // the entry of an item element
    qsizetype entry = -1;  // the entry whose field this element gives, when it is that field's first child element
    int field = -1;
    std::array<bool, 5> seen{};  // of an item: the fields already taken from earlier children
};

// One pass of a streaming reader; no tree is built. A DTD (the only way to declare entities, internal or external),
// nesting beyond the bound or a size bound crossed ends the reading at once, before anything is expanded or kept.
// Text content is what a DOM gives: all descendant text, CDATA included, text nodes of white space only left out.
RosterReading readDocument(const QString& text) {
    RosterReading reading;
    QXmlStreamReader reader(text);
    std::vector<Open> open;
    qsizetype nodes = 0;
    qsizetype collected = 0;
    auto refuse = [&reading](bool tooLarge, const char* why) {
        qCInfo(lcServer) << "roster reply refused:" << why;
        reading.tooLarge = tooLarge;
        reading.entries.clear();
        return reading;
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token != QXmlStreamReader::EndElement && ++nodes > kMaxRosterNodes) {
            return refuse(true, "more nodes than the bound");
        }
        switch (token) {
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
                return refuse(false, "it declares or references entities");
            case QXmlStreamReader::StartElement: {
                if (open.size() >= static_cast<size_t>(kMaxRosterDepth)) {
                    return refuse(false, "elements nested deeper than the bound");
                }
                const QStringView name = reader.qualifiedName();
                Open element;
                if (!open.empty() && open.back().item >= 0) {
                    const int index = fieldIndex(name);
                    if (index >= 0 && !open.back().seen[static_cast<size_t>(index)]) {
                        open.back().seen[static_cast<size_t>(index)] = true;
                        element.entry = open.back().item;
                        element.field = index;
                    }
                }
                if (name == u"item") {
                    if (reading.entries.size() >= kMaxRosterItems) {
                        return refuse(true, "more items than the bound");
                    }
                    element.item = reading.entries.size();
                    reading.entries.append(RosterEntry{});
                }
                open.push_back(element);
                break;
            }
            case QXmlStreamReader::EndElement:
                open.pop_back();
                break;
            case QXmlStreamReader::Characters: {
                if (reader.isWhitespace() && !reader.isCDATA()) {
                    break;
                }
                const QStringView characters = reader.text();
                for (const Open& element : open) {
                    if (element.field < 0) {
                        continue;
                    }
                    // Fields inside fields of nested items take the same text again: bounded, so that nesting
                    // cannot multiply the reply.
                    collected += characters.size();
                    if (collected > text.size() * 2) {
                        return refuse(true, "nested fields repeat more text than the bound");
                    }
                    field(reading.entries[element.entry], element.field)->append(characters);
                }
                break;
            }
            default:
                break;
        }
    }
    if (reader.hasError()) {
        qCInfo(lcServer).noquote() << "roster reply is not well-formed XML:" << reader.errorString() << "at line"
                                   << reader.lineNumber();
        reading.entries.clear();
        return reading;
    }
    reading.wellFormed = true;
    return reading;
}

}  // namespace

bool RosterReading::holdsRoster() const {
    return wellFormed && std::any_of(entries.begin(), entries.end(),
                                     [](const RosterEntry& e) { return !e.finger_id.trimmed().isEmpty(); });
}

QString decodeRosterReply(const QByteArray& reply, const QByteArray& contentType) {
    // A byte order mark, or the zero bytes of UTF-16 and UTF-32 around a "<", outrank any label.
    if (const std::optional<QStringConverter::Encoding> unicode = QStringConverter::encodingForData(reply, u'<')) {
        return QStringDecoder(*unicode).decode(reply);
    }
    for (const QByteArray& name : {charsetOf(contentType), declaredEncoding(reply)}) {
        if (std::optional<QString> text = decodeAs(name, reply)) {
            return *std::move(text);
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(reply);
    if (!utf8.hasError()) {
        return text;
    }
    qCInfo(lcServer) << "roster reply without a charset is not UTF-8: read as Windows-1252";
    return windows1252(reply);
}

RosterReading readRoster(const QByteArray& reply, const QByteArray& contentType) {
    if (reply.size() > kMaxRosterBytes) {
        qCInfo(lcServer) << "roster reply refused:" << reply.size() << "bytes";
        RosterReading reading;
        reading.tooLarge = true;
        return reading;
    }
    return readDocument(decodeRosterReply(reply, contentType));
}

}  // namespace station
