// What the station sends, as seen by an HTTP server that is not ours: python3's http.server with a small handler
// that checks Basic credentials (basic_auth_server.py).
#include "child_process.h"
#include "curl_transport.h"
#include "loopback.h"
#include "sent_punch.h"
#include "server_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace station {
namespace {

// One request as the Python server described it in a JSON line of its output; authorized is that
// server's own verdict on the credentials.
struct Seen {
    QString requestLine;
    QStringList ownHeaders;  // without Host, Accept and Content-Length, which libcurl adds
    QString body;
    bool authorized = false;
};

// Builds the list anew from the collected output at each call. A line that is no JSON object, such
// as the one starting with "listening ", parses to an empty object and is skipped.
QList<Seen> seenRequests(testing::ChildProcess& server) {
    QList<Seen> seen;
    for (const QString& line : server.lines()) {
        const QJsonObject record = QJsonDocument::fromJson(line.toUtf8()).object();
        if (record.isEmpty()) {
            continue;
        }
        Seen s{record["requestline"].toString(), {}, record["body"].toString(), record["authorized"].toBool()};
        for (const QJsonValue header : record["headers"].toArray()) {
            const QString text = header.toString();
            // Header names are compared in lower case, while the text that is kept stays as the
            // server reported it. The cut is at the first colon, so colons in the value do no
            // harm.
            const QString name = text.section(u':', 0, 0).toLower();
            if (name != u"host" && name != u"accept" && name != u"content-length") {
                s.ownHeaders.append(text);
            }
        }
        seen.append(s);
    }
    return seen;
}

TEST(IndependentServer, SeesTheExactRequestsAndAcceptsTheCredentials) {
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        GTEST_SKIP() << "python3 is not installed (Debian package python3); the check against an independent "
                        "HTTP server is skipped";
    }
    // The password has a letter outside ASCII and a colon, so the test also covers the UTF-8
    // encoding and a split at the first colon only.
    const ServerCredentials credentials{QStringLiteral("stasiun"), QStringLiteral("p\u00e4ss:w0rd")};
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("credentials")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(credentials.userName.toUtf8() + ':' + credentials.password.toUtf8() + '\n');
    // Closing writes the buffered text out, which has to happen before the server reads the file.
    file.close();

    const QString address = testing::uniqueLoopbackAddress();
    testing::ChildProcess server(
        python, {QStringLiteral(STATION_SERVER_TEST_DIR "/basic_auth_server.py"), address, file.fileName()});
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.waitForLine(QStringLiteral("listening "))) << server.standardError().toStdString();
    // Only the address was passed in, so the port is taken from behind the last colon of the
    // server's own line.
    const QString port = server.lines().filter(QStringLiteral("listening ")).first().section(u':', -1);

    const Settings settings{QStringLiteral("U1"), address + u':' + port, QString()};
    // A copy for the client to use, so that credentials keeps the right password for the expected
    // header.
    ServerCredentials used = credentials;
    CurlTransport transport;
    ServerClient client(transport, settings, used);
    EXPECT_TRUE(client.fetchRoster().isOk());
    EXPECT_TRUE(client.fetchServerTime().isOk());
    EXPECT_TRUE(client.postAttendance(testing::sentAs(QStringLiteral("7|2026-12-05|08:05:09|U1"))).value().accepted);
    // Changed after the client was built: the 401 below shows that the client uses the credentials
    // as they stand at each request.
    used.password = QStringLiteral("salah");
    const UploadReply refused =
        client.postAttendance(testing::sentAs(QStringLiteral("7|2026-12-05|08:05:09|U1"))).value();
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.httpStatus, 401);

    QList<Seen> seen;
    // The replies can be back before the server's output has been read, so it is polled up to 100
    // times for 20 ms, about two seconds in all.
    for (int attempt = 0; attempt < 100 && (seen = seenRequests(server)).size() < 4; ++attempt) {
        server.waitForLine(QStringLiteral("\n"), std::chrono::milliseconds(20));  // reads the output for 20 ms
    }
    ASSERT_EQ(seen.size(), 4);
    // The comparison is exact, so the colons and bars must arrive without percent-encoding.
    const QString body = QStringLiteral(
        "SatuanOrganisasiID=U1&finger_id=7&tanggal=2026-12-05&jam=08:05:09&data=7|2026-12-05|08:05:09|U1");
    const QStringList requestLines{
        QStringLiteral("GET /ravo-api/index.php/FP_pegawai?format=xml&SatuanOrganisasiID=U1 HTTP/1.1"),
        QStringLiteral("GET /ravo-api/index.php/FP_waktu HTTP/1.1"),
        QStringLiteral("POST /ravo-api/index.php/FP_fingerprint HTTP/1.1"),
        QStringLiteral("POST /ravo-api/index.php/FP_fingerprint HTTP/1.1")};
    const QString authorization =
        QStringLiteral("authorization: Basic ") +
        QString::fromLatin1((credentials.userName + u':' + credentials.password).toUtf8().toBase64());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].requestLine, requestLines[i]);
        EXPECT_EQ(seen[i].body, i >= 2 ? body : QString());
        // Requests 0 to 2 carry the right password. Request 3 repeats the body of request 2 with
        // the wrong one.
        EXPECT_EQ(seen[i].authorized, i < 3);
        ASSERT_EQ(seen[i].ownHeaders.size(), 3);
        EXPECT_EQ(seen[i].ownHeaders[0], QStringLiteral("cache-control: no-cache"));
        EXPECT_EQ(seen[i].ownHeaders[1], QStringLiteral("content-type: application/x-www-form-urlencoded"));
        // The refused request has an authorization header too, but made from the changed password,
        // so it is counted and not compared.
        if (i < 3) {
            EXPECT_EQ(seen[i].ownHeaders[2], authorization);
        }
    }
}

}  // namespace
}  // namespace station
