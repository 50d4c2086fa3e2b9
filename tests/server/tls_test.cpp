// The server link over HTTPS, against reference-server with certificates from an authority the test makes: what a
// certificate that verifies carries, and how each one that does not is refused, told and kept from marking rows.
#include "attendance_upload.h"
#include "child_process.h"
#include "curl_transport.h"
#include "db_probe.h"
#include "fake_indicators.h"
#include "loopback.h"
#include "recording_log.h"
#include "sent_punch.h"
#include "status_words.h"
#include "temp_station.h"
#include "test_authority.h"
#include "upload_ticks.h"
#include "web_server.h"
#include "wire_listener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace station {
namespace {

using std::chrono::hours;
using testing::ChildProcess;
using testing::TestAuthority;

const ServerCredentials kCredentials{QStringLiteral("stasiun"), QStringLiteral("Rahasia:99")};

class TlsTest : public ::testing::Test {
protected:
    TlsTest() {
        writeFile(QStringLiteral("roster.xml"),
                  "<item><nip>196501</nip><nama>Ani</nama><golongan>III</golongan><ruang>a</ruang>"
                  "<finger_id>7</finger_id></item>\n");
        indicators.showServer(true);
    }

    QString filePath(const QString& name) const { return m_files.filePath(name); }
    void writeFile(const QString& name, const QByteArray& content) const {
        QFile file(filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A certificate for the server's own address, from now on for a day.
    TestAuthority::Issued serverCertificate() const {
        return authority.issue(QStringLiteral("server"), {QStringLiteral("IP:") + m_address});
    }

    // reference-server on HTTPS with the certificate; the station's settings then name it as https://ADDR:PORT.
    void startServer(const TestAuthority::Issued& certificate) {
        m_server.reset();
        m_server = std::make_unique<testing::WebServer>(
            m_address, filePath("records"),
            QStringList{"--tls-cert", certificate.certificateFile, "--tls-key", certificate.keyFile, "--roster",
                        filePath("roster.xml"), "--time", "[08:05:09 25-12-2026]"});
        m_hostPort = m_server->hostPort();
        settings.serverHost = QStringLiteral("https://") + m_hostPort;
    }
    ChildProcess& server() { return m_server->process(); }
    const QString& hostPort() const { return m_hostPort; }
    const QString& address() const { return m_address; }

    QByteArray records() const {
        QFile file(filePath(QStringLiteral("records")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QList<int> jml() const { return testing::jmlById(station.folder()).values(); }

    QTemporaryDir m_files;
    TestAuthority authority{m_files.path()};
    testing::TempStation station;
    Settings settings{QStringLiteral("U1"), QString(), QStringLiteral("127.0.0.1")};
    CurlTransport transport;
    ServerClient client{transport, settings, kCredentials};
    testing::FakeIndicators indicators;
    testing::RecordingLog log;
    testing::UploadTicks upload{station.folder(), client, log};

private:
    QString m_address = testing::uniqueLoopbackAddress();
    QString m_hostPort;
    std::unique_ptr<testing::WebServer> m_server;
};

TEST_F(TlsTest, CertificateFromTheStationsAuthorityCarriesUploadsRosterAndTime) {
    startServer(serverCertificate());
    settings.serverCaFile = authority.caFile();
    station.storeDownloadedPunches(2);
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{1, 1}));
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(records().count('\n'), 2);

    const StatusOr<RosterReading> roster = client.fetchRoster();
    ASSERT_TRUE(roster.isOk()) << describeStatus(roster.status()).toStdString();
    EXPECT_EQ(roster->entries, (QList<RosterEntry>{{"196501", "Ani", "III", "a", "7"}}));
    const StatusOr<ServerTime> time = client.fetchServerTime();
    ASSERT_TRUE(time.isOk()) << describeStatus(time.status()).toStdString();
    EXPECT_EQ(*time, (ServerTime{2026, 12, 25, 8, 5, 9}));
}

struct Untrusted {
    const char* name;
    enum { OurAuthority, SystemStore, OtherAuthority, Unreadable } trust;
    QStringList altNames;  // empty: the server's own address
    std::chrono::seconds validFrom;
    std::chrono::seconds validUntil;
    const char* cause;  // "%1": the server's address
};

// Each failure has its own words, naming the server; the upload tells it once over several ticks, marks nothing,
// and the server never gets a request. The roster and the time fail by the same words.
TEST_F(TlsTest, CertificateThatDoesNotVerifyIsToldOnceWithItsCauseAndNothingIsMarked) {
    const hours day(24);
    const Untrusted cases[] = {
        {"authority the system does not know",
         Untrusted::SystemStore,
         {},
         -hours(1),
         day,
         "sertifikat server tidak diterbitkan oleh otoritas yang dikenal sistem"},
        {"ca.pem of another authority",
         Untrusted::OtherAuthority,
         {},
         -hours(1),
         day,
         "sertifikat server tidak diterbitkan oleh otoritas di ca.pem"},
        {"expired", Untrusted::OurAuthority, {}, -2 * day, -hours(1), "sertifikat server sudah kedaluwarsa"},
        {"not valid yet", Untrusted::OurAuthority, {}, hours(1), 2 * day, "sertifikat server belum berlaku"},
        {"made for another name",
         Untrusted::OurAuthority,
         {"DNS:server-lain.test", "IP:192.0.2.7"},
         -hours(1),
         day,
         "sertifikat server dibuat untuk nama lain, bukan %1"},
        {"unreadable ca.pem",
         Untrusted::Unreadable,
         {},
         -hours(1),
         day,
         "berkas ca.pem di folder stasiun tidak dapat dibaca"},
    };
    ASSERT_TRUE(QDir(m_files.path()).mkpath(QStringLiteral("other")));
    const TestAuthority other(filePath(QStringLiteral("other")));
    for (const Untrusted& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempStation caseStation;
        testing::RecordingLog caseLog;
        testing::UploadTicks caseUpload(caseStation.folder(), client, caseLog);
        caseStation.storeDownloadedPunches(1);
        startServer(authority.issue(QStringLiteral("server"),
                                    c.altNames.isEmpty() ? QStringList{QStringLiteral("IP:") + address()} : c.altNames,
                                    c.validFrom, c.validUntil));
        switch (c.trust) {
            case Untrusted::OurAuthority:
                settings.serverCaFile = authority.caFile();
                break;
            case Untrusted::SystemStore:
                settings.serverCaFile.clear();
                break;
            case Untrusted::OtherAuthority:
                settings.serverCaFile = other.caFile();
                break;
            case Untrusted::Unreadable:
                settings.serverCaFile = filePath(QStringLiteral("not-a-certificate.pem"));
                writeFile(QStringLiteral("not-a-certificate.pem"), "sertifikat\n");
                break;
        }
        const QString cause = QString::fromUtf8(c.cause).replace(QStringLiteral("%1"), address());

        for (int tick = 0; tick < 3; ++tick) {
            caseUpload.uploadPending();
        }
        EXPECT_EQ(testing::jmlById(caseStation.folder()).values(), QList<int>{0});
        ASSERT_EQ(caseLog.lines.size(), 1);
        EXPECT_TRUE(
            caseLog.lines[0].text.contains(QStringLiteral("Server ") + hostPort() + QStringLiteral(": ") + cause))
            << caseLog.lines[0].text.toStdString();
        const StatusOr<ServerTime> time = client.fetchServerTime();
        ASSERT_FALSE(time.isOk());
        EXPECT_TRUE(describeStatus(time.status()).contains(cause)) << describeStatus(time.status()).toStdString();
        // A certificate refused holds for every request until someone acts; an unreadable ca.pem is the station's.
        EXPECT_EQ(time.status().isRefused(), c.trust != Untrusted::Unreadable);
        EXPECT_EQ(time.status().isUnavailable(), c.trust == Untrusted::Unreadable);
        EXPECT_FALSE(client.fetchRoster().isOk());
        EXPECT_TRUE(records().isEmpty());
        EXPECT_EQ(server().countLines(QStringLiteral("/ravo-api/")), 0);
    }
}

// An https address where a plain HTTP server answers: the handshake fails, and neither the request nor the
// credentials ever go out in plain text.
TEST_F(TlsTest, HttpsAddressNeverFallsBackToPlainHttp) {
    testing::WireListener listener;
    settings.serverHost = QStringLiteral("https://") + listener.hostPort();
    const StatusOr<UploadReply> reply =
        client.postAttendance(testing::sentAs(QStringLiteral("7|2026-12-05|08:05:09|U1")));
    ASSERT_FALSE(reply.isOk());
    EXPECT_TRUE(describeStatus(reply.status()).contains(QStringLiteral("jabat tangan TLS gagal")))
        << describeStatus(reply.status()).toStdString();
    EXPECT_TRUE(reply.status().isRefused());
    EXPECT_TRUE(reply.status().is(HttpCause::TlsHandshake));
    ASSERT_FALSE(listener.requests().isEmpty()) << "the client never reached the listener";
    for (const QByteArray& received : listener.requests()) {
        EXPECT_FALSE(received.contains("POST")) << received.toHex().toStdString();
        EXPECT_FALSE(received.contains("authorization"));
        EXPECT_FALSE(received.contains((kCredentials.userName + u':' + kCredentials.password).toUtf8().toBase64()));
    }
}

}  // namespace
}  // namespace station
