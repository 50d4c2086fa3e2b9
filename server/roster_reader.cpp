#include "roster_reader.h"

#include "server_logging.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QXmlStreamReader>

namespace station {
namespace {

// A streaming pass before the DOM is built: a DTD (the only way to declare entities, internal or external) or
// nesting beyond the bound is refused before anything is expanded or kept in memory.
bool isSafeDocument(const QByteArray& reply) {
    QXmlStreamReader reader(reply);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
                qCInfo(lcServer) << "roster reply refused: it declares or references entities";
                return false;
            case QXmlStreamReader::StartElement:
                if (++depth > kMaxRosterDepth) {
                    qCInfo(lcServer) << "roster reply refused: elements nested deeper than" << kMaxRosterDepth;
                    return false;
                }
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
    }
    if (reader.hasError()) {
        qCInfo(lcServer).noquote() << "roster reply is not well-formed XML:" << reader.errorString() << "at line"
                                   << reader.lineNumber();
        return false;
    }
    return true;
}

QString childText(const QDomElement& item, const QString& name) {
    // The first child element of that name; deeper descendants do not count.
    return item.firstChildElement(name).text();
}

}  // namespace

RosterReading readRoster(const QByteArray& reply) {
    RosterReading reading;
    if (!isSafeDocument(reply)) {
        return reading;
    }
    QDomDocument document;
    if (!document.setContent(reply)) {
        return reading;
    }
    reading.wellFormed = true;
    const QDomNodeList items = document.elementsByTagName(QStringLiteral("item"));
    reading.entries.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        const QDomElement item = items.at(i).toElement();
        reading.entries.append(RosterEntry{
            childText(item, QStringLiteral("nip")),
            childText(item, QStringLiteral("nama")),
            childText(item, QStringLiteral("golongan")),
            childText(item, QStringLiteral("ruang")),
            childText(item, QStringLiteral("finger_id")),
        });
    }
    return reading;
}

}  // namespace station
