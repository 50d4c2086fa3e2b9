// The station's server link against reference-server, started as a program of its own on loopback.
#include "child_process.h"
#include "curl_transport.h"
#include "db_probe.h"
#include "event_loop.h"
#include "fake_indicators.h"
#include "loopback.h"
#include "recording_log.h"
#include "recording_progress.h"
#include "roster_refresh.h"
#include "scripted_prompt.h"
#include "status_words.h"
#include "store.h"
#include "temp_station.h"
#include "upload_ticks.h"
#include "web_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace station {
namespace {

using testing::ChildProcess;

// The server prints a request's line after its reply has gone: wait for the lines before counting them.
int linesWhenSettled(ChildProcess& process, const QString& contains, int expected) {
    QDeadlineTimer deadline(5000);
    while (process.countLines(contains) < expected && !deadline.hasExpired()) {
        // No line holds a line break: this only reads the output for 20 ms.
        process.waitForLine(QStringLiteral("\n"), std::chrono::milliseconds(20));
    }
    return process.countLines(contains);
}

// One refresh as the operator runs it, to its end: the request beside the window, the roster stored on return.
void refreshToEnd(const QString& folder, const Settings& settings, const ServerCredentials& credentials,
                  IndicatorView& indicators, OperatorPrompt& prompt, ActivityLog& log) {
    ServerRequests requests(settings, credentials);
    testing::RecordingProgress progress;
    RosterRefresh refresh(folder, requests, indicators, prompt, progress, log);
    refresh.refreshRoster();
    EXPECT_TRUE(testing::spinUntil([&refresh] { return !refresh.isRunning(); }));
}

const ServerCredentials kCredentials{QStringLiteral("stasiun"), QStringLiteral("Rahasia:99")};

class ReferenceServerTest : public ::testing::Test {
protected:
    ReferenceServerTest() {
        writeFile(QStringLiteral("password"),
                  kCredentials.userName.toUtf8() + ':' + kCredentials.password.toUtf8() + '\n');
        writeFile(QStringLiteral("roster.xml"),
                  "<item><nip>196501</nip><nama>Ani</nama><golongan>III</golongan><ruang>a</ruang>"
                  "<finger_id>7</finger_id></item>\n<item><nip>196502</nip><nama>Budi</nama><golongan>II</golongan>"
                  "<ruang>b</ruang><finger_id>8</finger_id></item>\n");
        indicators.showServer(true);
    }

    void writeFile(const QString& name, const QByteArray& content) {
        QFile file(m_files.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString filePath(const QString& name) const { return m_files.filePath(name); }

    // Starts reference-server with the credentials file, the roster and the records file, plus the switches.
    void startServer(const QStringList& switches = {}, quint16 port = 0) {
        m_server.reset();
        m_server = std::make_unique<testing::WebServer>(
            m_address, filePath("records"),
            QStringList{"--password-file", filePath("password"), "--roster", filePath("roster.xml")} + switches, port);
        m_port = m_server->port();
        settings.serverHost = m_server->hostPort();
    }
    void stopServer() { m_server.reset(); }
    quint16 serverPort() const { return m_port; }

    QList<QJsonObject> records() const { return testing::WebServer::readRecords(filePath("records")); }
    QList<int> jml() const { return testing::jmlById(station.folder()).values(); }
    ChildProcess& server() { return m_server->process(); }

    testing::TempStation station;
    Settings settings{QStringLiteral("U1"), QString(), QStringLiteral("127.0.0.1")};
    ServerCredentials credentials = kCredentials;
    CurlTransport transport;
    ServerClient client{transport, settings, credentials};
    testing::FakeIndicators indicators;
    testing::RecordingLog log;
    testing::UploadTicks upload{station.folder(), client, log};

private:
    QTemporaryDir m_files;
    QString m_address = testing::uniqueLoopbackAddress();
    quint16 m_port = 0;
    std::unique_ptr<testing::WebServer> m_server;
};

TEST_F(ReferenceServerTest, UploadedRowsReachTheRecordsWithExactlyTheFormFields) {
    startServer();
    station.storeDownloadedPunches(3);
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{1, 1, 1}));
    const QList<QJsonObject> kept = records();
    ASSERT_EQ(kept.size(), 3);
    for (int i = 1; i <= 3; ++i) {
        const QString enroll = QString::number(100 + i);
        const QString time = QStringLiteral("08:%1:09").arg(i, 2, 10, QChar(u'0'));
        const QString data = enroll + QStringLiteral("|2026-12-05|") + time + QStringLiteral("|U1");
        const QJsonObject expected{{"SatuanOrganisasiID", "U1"},
                                   {"finger_id", enroll},
                                   {"tanggal", "2026-12-05"},
                                   {"jam", time},
                                   {"data", data},
                                   {"body", "SatuanOrganisasiID=U1&finger_id=" + enroll +
                                                "&tanggal=2026-12-05&jam=" + time + "&data=" + data}};
        EXPECT_EQ(kept[i - 1], expected) << QJsonDocument(kept[i - 1]).toJson().toStdString();
    }
    EXPECT_EQ(linesWhenSettled(server(), QStringLiteral("POST /ravo-api/index.php/FP_fingerprint 200"), 3), 3);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(ReferenceServerTest, WrongCredentialsGet401AndTheRowsStayPending) {
    startServer();
    station.storeDownloadedPunches(2);
    credentials.password = QStringLiteral("salah");
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{0, 0}));
    EXPECT_TRUE(records().isEmpty());
    // A refusal of the server's own ends the run: one request, not one per pending row.
    EXPECT_EQ(linesWhenSettled(server(), QStringLiteral("POST /ravo-api/index.php/FP_fingerprint 401"), 2), 1);
    upload.uploadPending();
    EXPECT_EQ(linesWhenSettled(server(), QStringLiteral("POST /ravo-api/index.php/FP_fingerprint 401"), 3), 2);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].text.startsWith(QStringLiteral("Server tidak menerima presensi (HTTP 401, ")))
        << log.lines[0].text.toStdString();
    EXPECT_EQ(client.fetchServerTime().value(), ServerTime{});
    EXPECT_EQ(client.sendRequest("GET", QString::fromLatin1(kTimePath), QString()).value(),
              QStringLiteral("Unauthorized"));
}

TEST_F(ReferenceServerTest, RosterAndTimeComeFromTheServer) {
    startServer({"--time", "[08:05:09 25-12-2026]"});
    testing::ScriptedPrompt prompt({true});
    refreshToEnd(station.folder(), settings, credentials, indicators, prompt, log);
    EXPECT_EQ(prompt.shown.value(1),
              testing::ScriptedPrompt::message(QStringLiteral("Data Pegawai Sudah Diperrbaharui")));
    EXPECT_EQ(testing::readTbpegawai(station.folder()),
              (QList<RosterEntry>{{"196501", "Ani", "III", "a", "7"}, {"196502", "Budi", "II", "b", "8"}}));
    EXPECT_EQ(client.fetchServerTime().value(), (ServerTime{2026, 12, 25, 8, 5, 9}));
}

// The roster as an office server's database hands it out: one Windows-1252 byte, and either no encoding named at
// all or a Content-Type charset that contradicts the document's declaration.
TEST_F(ReferenceServerTest, RosterNotInUtf8IsReadAndStored) {
    writeFile(QStringLiteral("roster.xml"),
              "<item><nip>196503</nip><nama>Ma\x92ruf</nama><golongan>III</golongan><ruang>c</ruang>"
              "<finger_id>9</finger_id></item>\n");
    const QStringList servers[] = {
        {"--roster-prolog", ""},
        {"--roster-content-type", "text/xml; charset=windows-1252"},
    };
    for (const QStringList& switches : servers) {
        SCOPED_TRACE(switches.join(u' ').toStdString());
        ASSERT_TRUE(Store::openStore(station.folder()).value()->replaceRoster({}).isOk());
        startServer(switches);
        testing::ScriptedPrompt prompt({true});
        refreshToEnd(station.folder(), settings, credentials, indicators, prompt, log);
        EXPECT_EQ(prompt.shown.value(1),
                  testing::ScriptedPrompt::message(QStringLiteral("Data Pegawai Sudah Diperrbaharui")));
        EXPECT_EQ(testing::readTbpegawai(station.folder()),
                  (QList<RosterEntry>{{"196503", "Ma\u2019ruf", "III", "c", "9"}}));
    }
}

TEST_F(ReferenceServerTest, ServerClockReadsInTheStationsPositions) {
    startServer();
    const StatusOr<ServerTime> time = client.fetchServerTime();
    ASSERT_TRUE(time.isOk());
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime read(QDate(time->year, time->month, time->day), QTime(time->hour, time->minute, time->second));
    EXPECT_LE(qAbs(read.secsTo(now)), 5) << read.toString().toStdString();
}

TEST_F(ReferenceServerTest, StoppedServerKeepsRowsPendingUntilItIsBack) {
    startServer();
    const quint16 port = serverPort();
    stopServer();
    station.storeDownloadedPunches(2);
    upload.uploadPending();
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{0, 0}));
    EXPECT_EQ(log.lines.size(), 1);
    startServer({}, port);
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{1, 1}));
    EXPECT_EQ(records().size(), 2);
    EXPECT_EQ(log.lines.size(), 2);
}

TEST_F(ReferenceServerTest, FaultSwitches) {
    station.storeDownloadedPunches(3);
    // Every second upload refused: the refused row waits for the next tick and is not kept by the server.
    startServer({"--refuse-every", "2"});
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{1, 0, 1}));
    EXPECT_EQ(records().size(), 2);
    EXPECT_TRUE(server().waitForLine(QStringLiteral("reply-bytes=7")));

    // An error status is no acceptance, even with a four-character page, and the server keeps nothing of it; nor
    // of a reply of another length.
    const QStringList refusing[] = {{"--status", "500"}, {"--accept-reply", "false"}, {"--reply-bytes", "3"}};
    for (const QStringList& switches : refusing) {
        SCOPED_TRACE(switches.join(u' ').toStdString());
        startServer(switches);
        upload.clock.advance(DeliveryPolicy::kRowMaxStep);  // the refused row is due again, whatever its back-off
        upload.uploadPending();
        EXPECT_EQ(jml(), (QList<int>{1, 0, 1}));
        EXPECT_EQ(linesWhenSettled(server(), QStringLiteral("POST /ravo-api/index.php/FP_fingerprint"), 1), 1);
        EXPECT_EQ(records().size(), 2);
    }
    startServer({"--status", "201", "--accept-reply", " true "});
    upload.clock.advance(DeliveryPolicy::kRowMaxStep);
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{1, 1, 1}));
    EXPECT_EQ(records().size(), 3);
}

// The unit id goes into the roster query as it is; a space in it is percent-encoded, so that the request is sent
// and the server reads the unit id with its space. A server that serves only that unit gives the roster to it and
// to no other.
TEST_F(ReferenceServerTest, UnitIdWithASpaceReachesTheServerWithIt) {
    startServer({"--unit", "U1 "});
    const QList<RosterEntry> roster{{"196501", "Ani", "III", "a", "7"}, {"196502", "Budi", "II", "b", "8"}};
    struct Case {
        const char* unitId;
        bool served;
    };
    for (const Case& c : {Case{"U1 ", true}, Case{"U1", false}, Case{" U1", false}}) {
        SCOPED_TRACE(c.unitId);
        settings.unitId = QString::fromUtf8(c.unitId);
        const StatusOr<RosterReading> reading = client.fetchRoster();
        ASSERT_TRUE(reading.isOk()) << describeStatus(reading.status()).toStdString();
        EXPECT_EQ(reading->entries, c.served ? roster : QList<RosterEntry>{});
    }
    EXPECT_TRUE(server().waitForLine(QStringLiteral("SatuanOrganisasiID=U1%20 200")));
}

TEST_F(ReferenceServerTest, OversizedUploadReplyIsNoReply) {
    station.storeDownloadedPunches(2);
    startServer({"--reply-bytes", QString::number(9 * 1024 * 1024)});
    upload.uploadPending();
    EXPECT_EQ(jml(), (QList<int>{0, 0}));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].text.contains(QStringLiteral("melebihi"))) << log.lines[0].text.toStdString();
    // The tick ended at the first upload, which the server answered with a reply that is no acceptance.
    EXPECT_EQ(linesWhenSettled(server(), QStringLiteral("POST /ravo-api/index.php/FP_fingerprint 200"), 1), 1);
    EXPECT_TRUE(records().isEmpty());
}

TEST_F(ReferenceServerTest, CredentialsNeverReachTheServersOutput) {
    startServer();
    station.storeDownloadedPunches(1);
    upload.uploadPending();
    credentials.password = QStringLiteral("salah-juga");
    (void)client.fetchRoster();
    const QString output = server().lines().join(u'\n') + server().standardError();
    ASSERT_FALSE(output.isEmpty());
    for (const QString& secret :
         {kCredentials.password, QStringLiteral("salah-juga"),
          QString::fromLatin1((kCredentials.userName + u':' + kCredentials.password).toUtf8().toBase64())}) {
        EXPECT_FALSE(output.contains(secret));
    }
}

}  // namespace
}  // namespace station
