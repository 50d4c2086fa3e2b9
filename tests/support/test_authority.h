#pragma once

#include <QString>
#include <QStringList>

#include <chrono>

namespace station::testing {

// A certificate authority made for one test, in a folder of the test's: its certificate in ca.pem (which the
// system's store does not know), and the server certificates it signs, each with its key, as PEM files. Keys are
// P-256, made afresh every time. Throws when OpenSSL fails.
class TestAuthority {
public:
    explicit TestAuthority(QString folder, const QString& commonName = QStringLiteral("Otoritas Uji Stasiun"));

    // The authority's certificate, the file a station folder keeps as ca.pem.
    QString caFile() const { return m_folder + QStringLiteral("/ca.pem"); }

    struct Issued {
        QString certificateFile;
        QString keyFile;
    };
    // A server certificate named `name` for the given subject alternative names ("IP:127.0.0.1",
    // "DNS:server.test"), valid from validFrom until validUntil, both counted from now.
    Issued issue(const QString& name, const QStringList& altNames,
                 std::chrono::seconds validFrom = -std::chrono::hours(1),
                 std::chrono::seconds validUntil = std::chrono::hours(24)) const;

private:
    QString m_folder;
};

}  // namespace station::testing
