#pragma once

#include "status.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace station {

// One certificate of a station's ca.pem, as station-setup checks and shows it.
struct CaCertificate {
    QString subject;         // RFC 2253, "CN=Otoritas Kantor,O=..."
    QDateTime notAfter;      // UTC
    bool authority = false;  // a certificate authority's, not a server's own

    bool expired(const QDateTime& now) const { return notAfter < now; }
    // "CN=Otoritas Kantor (authority, valid until 2036-01-01)".
    QString describe(const QDateTime& now) const;
};

// Every certificate of a PEM file, in order. Fails, naming the file, when it cannot be read, is larger than a
// certificate file ever is, holds no certificate, or holds one that does not parse.
StatusOr<QList<CaCertificate>> readCaCertificates(const QString& path);

}  // namespace station
