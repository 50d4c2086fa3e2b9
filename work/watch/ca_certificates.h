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
// The same for the station folder's ca.pem, read by the folder's rules (readServerCaFile): a link or a file of
// another user is refused, naming it, as the station refuses it.
StatusOr<QList<CaCertificate>> readFolderCaCertificates(const QString& path);
// The certificates of PEM bytes read from the path.
StatusOr<QList<CaCertificate>> parseCaCertificates(const QByteArray& pem, const QString& path);

}  // namespace station
