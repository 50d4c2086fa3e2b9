// The real station against reference-server over HTTPS, with certificates from an authority the test makes: one
// whose certificate comes from the authority in the station's ca.pem takes every punch; one whose certificate the
// station cannot trust gets none, and the operator reads one line that names the server and the cause.

#include "fault_rig.h"
#include "loopback.h"
#include "test_authority.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;
using std::chrono::hours;

// The first upload tick comes 15 s after the start, then one every 15 s.
constexpr auto kTick = 15s;
const QString kUploadFailed = QStringLiteral("Pengiriman presensi ke server gagal (Server ");

struct TlsCase {
    const char* name;
    bool caPem;         // the station folder holds the authority's ca.pem
    bool ownName;       // the certificate names the server's address
    hours validFrom;    // from now
    hours validUntil;   // from now
    const char* cause;  // empty: every punch is taken
};

// One station and its HTTPS server, on an address of their own.
struct TlsStation {
    TlsStation(const TlsCase& c, const TestAuthority& authority)
        : tlsCase(c),
          address(uniqueLoopbackAddress()),
          certificate(authority.issue(QString::fromUtf8(c.name).replace(u' ', u'-'),
                                      {c.ownName ? QStringLiteral("IP:") + address : QStringLiteral("DNS:lain.test")},
                                      c.validFrom, c.validUntil)),
          server(address, scratch.filePath(QStringLiteral("records.jsonl")),
                 {QStringLiteral("--tls-cert"), certificate.certificateFile, QStringLiteral("--tls-key"),
                  certificate.keyFile}),
          rig(QStringLiteral("https://") + server.hostPort()) {
        if (c.caPem) {
            EXPECT_TRUE(QFile::copy(authority.caFile(), QDir(rig.folder()).filePath(QStringLiteral("ca.pem"))));
        }
    }

    TlsCase tlsCase;
    QTemporaryDir scratch;
    QString address;
    TestAuthority::Issued certificate;
    WebServer server;
    StationRig rig;
};

TEST(TlsFaults, CertificateTheStationCannotTrustIsToldOnceAndNoPunchIsMarked) {
    QTemporaryDir folder;
    const TestAuthority authority(folder.path());
    const TlsCase cases[] = {
        {"trusted by ca.pem", true, true, -hours(1), hours(24), ""},
        {"authority unknown to the system", false, true, -hours(1), hours(24),
         "sertifikat server tidak diterbitkan oleh otoritas yang dikenal sistem"},
        {"expired", true, true, -hours(48), -hours(1), "sertifikat server sudah kedaluwarsa"},
        {"made for another name", true, false, -hours(1), hours(24), "sertifikat server dibuat untuk nama lain"},
    };
    std::vector<std::unique_ptr<TlsStation>> stations;
    for (const TlsCase& c : cases) {
        stations.push_back(std::make_unique<TlsStation>(c, authority));
    }
    for (auto& s : stations) {
        s->rig.launchStation();
    }
    const QList<Punch> punches{distinctPunch(0), distinctPunch(1)};
    for (auto& s : stations) {
        ASSERT_TRUE(s->rig.waitUntilConnected()) << s->tlsCase.name;
        for (const Punch& punch : punches) {
            ASSERT_TRUE(s->rig.punchAndWaitForLine(punch)) << s->tlsCase.name;
        }
    }
    for (auto& s : stations) {
        SCOPED_TRACE(s->tlsCase.name);
        if (*s->tlsCase.cause == 0) {
            EXPECT_TRUE(pumpUntil([&] { return countPending(s->rig.folder()) == 0; }, kTick + 10s));
        } else {
            EXPECT_TRUE(s->rig.station().waitForActivity(kUploadFailed, kTick + 10s));
        }
    }
    // A tick more tells nothing new.
    pumpFor(kTick);
    for (auto& s : stations) {
        SCOPED_TRACE(s->tlsCase.name);
        const std::vector<TbvoktRow> rows = readTbvokt(s->rig.folder());
        const QStringList told = s->rig.station().activity().filter(kUploadFailed);
        if (*s->tlsCase.cause == 0) {
            EXPECT_TRUE(told.isEmpty()) << told.join(u'\n').toStdString();
            EXPECT_EQ(pendingCount(rows), 0);
            EXPECT_TRUE(serverHasEveryRow(rows, s->server.recordedData()));
            continue;
        }
        ASSERT_EQ(told.size(), 1) << told.join(u'\n').toStdString();
        EXPECT_TRUE(told[0].contains(kUploadFailed + s->server.hostPort() + QStringLiteral(": ") +
                                     QString::fromUtf8(s->tlsCase.cause)))
            << told[0].toStdString();
        EXPECT_EQ(pendingCount(rows), punches.size()) << "a row counts as accepted";
        EXPECT_TRUE(s->server.recordedData().isEmpty());
        EXPECT_EQ(s->server.process().countLines(QStringLiteral("/ravo-api/")), 0);
    }
}

}  // namespace
}  // namespace station::testing
