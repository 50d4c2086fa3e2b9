/*
 * Runs ServerClient against a fake transport that records requests and hands out prepared replies,
 * so no network is involved. The tests look at both ends of a call: the URL and CA certificates
 * that go out, and what is made of the reply that comes back. Where the address, the CA file or a
 * record is unfit, they check that the transport's request list stays empty. Settings and
 * credentials are shared between fixture and client, and tests change them between calls.
 */
#include "server_client.h"

#include "attendance_record.h"
#include "fake_transport.h"
#include "sent_punch.h"
#include "status_words.h"
#include "temp_station.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace station {
namespace {

using testing::FakeTransport;
using testing::TempStation;

// The client is declared last because members are built in order of declaration and it needs the
// other three. A change to settings or credentials in a test takes effect at the client's next
// call.
class ServerClientTest : public ::testing::Test {
protected:
    Settings settings{QStringLiteral("U1"), QStringLiteral("10.1.2.3:8080"), QStringLiteral("127.0.0.1")};
    ServerCredentials credentials{QStringLiteral("u"), QStringLiteral("p")};
    FakeTransport transport;
    ServerClient client{transport, settings, credentials};
};

TEST_F(ServerClientTest, UrlStartsWithTheServerAddressAsWritten) {
    // The station folder's ca.pem goes to the transport as its bytes, for an https server only.
    const TempStation folder;
    const QByteArray pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    folder.writeRaw(QStringLiteral("ca.pem"), pem);
    const QString caFile = folder.filePath(QStringLiteral("ca.pem"));
    struct Case {
        const char* serverHost;
        bool withCa;  // ca.pem of the station folder
        QByteArray url;
        QByteArray caSent;
    };
    // The base is joined to the request path as it stands, so a trailing slash in the address
    // gives "//ravo-api". The second case has a CA file but plain http, and the third is https
    // without a CA file: both send no certificates.
    const Case cases[] = {
        {"10.1.2.3:8080/", false, "http://10.1.2.3:8080//ravo-api/index.php/FP_waktu", ""},
        {"10.1.2.3:8080", true, "http://10.1.2.3:8080/ravo-api/index.php/FP_waktu", ""},
        {"https://presensi.test/api", false, "https://presensi.test/api/ravo-api/index.php/FP_waktu", ""},
        {"https://presensi.test:8443", true, "https://presensi.test:8443/ravo-api/index.php/FP_waktu", pem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverHost);
        // Leaves just this case's request in the list, so that the count of one and index 0 below
        // refer to it.
        transport.requests.clear();
        settings.serverHost = QString::fromUtf8(c.serverHost);
        settings.serverCaFile = c.withCa ? caFile : QString();
        (void)client.fetchServerTime();
        ASSERT_EQ(transport.requests.size(), 1);
        EXPECT_EQ(transport.requests[0].url, c.url);
        EXPECT_EQ(transport.requests[0].caCertificates, c.caSent);
    }
}

// A ca.pem swapped for a link (to another authority's file) or emptied is refused: nothing is sent, least of all
// with the system's store in its place.
TEST_F(ServerClientTest, CaPemThatIsALinkOrEmptyIsNeverSentWith) {
    const TempStation folder;
    const QTemporaryDir elsewhere;
    // The link's target is a readable file with the same content as the accepted ca.pem above, so
    // the refusal can only come from its being a link.
    const QString other = elsewhere.filePath(QStringLiteral("other-authority.pem"));
    QFile otherFile(other);
    ASSERT_TRUE(otherFile.open(QIODevice::WriteOnly));
    otherFile.write("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    // Closing writes the buffered bytes out, so the link does not lead to a file that is still
    // empty.
    otherFile.close();
    const QString caFile = folder.filePath(QStringLiteral("ca.pem"));
    settings.serverHost = QStringLiteral("https://presensi.test");
    settings.serverCaFile = caFile;
    const struct {
        const char* what;
        std::function<void()> make;
        const char* said;
    } cases[] = {
        {"a link", [&] { ASSERT_TRUE(QFile::link(other, caFile)); }, "symlink"},
        {"an empty file", [&] { folder.writeRaw(QStringLiteral("ca.pem"), {}); }, "ca.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. Removing a link deletes the link and not its target;
        // if it stayed, the second case would meet the link again instead of an empty file. In the
        // first round there is nothing to remove.
        QFile::remove(caFile);
        c.make();
        const StatusOr<ServerTime> time = client.fetchServerTime();
        ASSERT_FALSE(time.isOk());
        EXPECT_TRUE(time.status().is(HttpCause::OwnAuthorityUnreadable));
        EXPECT_TRUE(describeStatus(time.status()).contains(QString::fromLatin1(c.said)))
            << describeStatus(time.status()).toStdString();
        // The list is not cleared between the cases, so this covers the requests of both.
        EXPECT_TRUE(transport.requests.isEmpty());
    }
}

TEST_F(ServerClientTest, ServerAddressThatCannotBeReadIsNeverSent) {
    // Has spaces as well as a "?", none of which an address may contain.
    settings.serverHost = QStringLiteral(" host name?");
    const StatusOr<ServerTime> time = client.fetchServerTime();
    ASSERT_FALSE(time.isOk());
    EXPECT_TRUE(describeStatus(time.status()).contains(QStringLiteral("node1.txt")))
        << describeStatus(time.status()).toStdString();
    // The upload reads the same address and must stop before sending too, even with a well-formed
    // record.
    EXPECT_FALSE(client.postAttendance(testing::sentAs(QStringLiteral("7|2026-12-05|08:05:09|U1"))).isOk());
    EXPECT_TRUE(transport.requests.isEmpty());
}

TEST_F(ServerClientTest, NoReplyIsAnErrorAndAnyReplyIsRead) {
    const QString time = QStringLiteral("/ravo-api/index.php/FP_waktu");
    const QString roster = QStringLiteral("/ravo-api/index.php/FP_pegawai");
    // Queued replies are used in order: the first call gets none and fails, the second gets the
    // 404. Its status does not keep the body from being read, and the angle brackets around the
    // time do not matter either.
    transport.queue(time, {FakeTransport::noReply(), FakeTransport::reply("<08:05:09 25-12-2026>", 404)});
    transport.queue(roster, {FakeTransport::noReply(), FakeTransport::reply("<h1>Not Found</h1>", 404)});
    EXPECT_FALSE(client.fetchServerTime().isOk());
    EXPECT_EQ(client.fetchServerTime().value(), (ServerTime{2026, 12, 25, 8, 5, 9}));
    EXPECT_FALSE(client.fetchRoster().isOk());
    const StatusOr<RosterReading> page = client.fetchRoster();
    ASSERT_TRUE(page.isOk());
    // A well-formed page without roster entries is a successful reading. Callers need
    // holdsRoster() to tell it from a roster, since isOk() alone does not.
    EXPECT_TRUE(page->wellFormed);
    EXPECT_FALSE(page->holdsRoster());
}

TEST_F(ServerClientTest, RecordNotOfExactlyFourPiecesIsNotSent) {
    // Any upload would be accepted here, so the empty request list below is not due to a missing
    // reply.
    transport.always(QString::fromLatin1(kUploadPath), FakeTransport::reply("true"));
    // Three pieces and seven. The second ends in what would be a valid record by itself, and still
    // the whole is refused rather than its last four pieces taken.
    for (const char* record : {"7|2026-12-05|08:05:09", "25|2019-01-01|07:00:00|OTHER-UNIT|2026-12-05|08:05:09|U1"}) {
        const std::variant<RecordedPunch, RecordFault> read = readRecord(QString::fromUtf8(record));
        EXPECT_TRUE(std::holds_alternative<RecordFault>(read) &&
                    std::get<RecordFault>(read) == RecordFault::NotFourPieces)
            << record;
    }
    EXPECT_TRUE(transport.requests.isEmpty());
    EXPECT_TRUE(client.postAttendance(testing::sentAs(QStringLiteral("7|2026-12-05|08:05:09|U1"))).value().accepted);
}

TEST_F(ServerClientTest, UploadReplyStartIsCutAndHoldsNoCredential) {
    const QString upload = QString::fromLatin1(kUploadPath);
    // Set after the client was built: the masking has to use the credentials of the moment.
    credentials.password = QStringLiteral("rahasia");
    const QByteArray echoed =
        "  Authorization: Basic " + QByteArray("u:rahasia").toBase64() + " pass=rahasia " + QByteArray(60, 'x');
    // The third reply has 39 letters and one character outside the basic plane, which takes two
    // UTF-16 units: forty characters in 41 units. A cut at 40 units would leave half of the pair.
    transport.queue(
        upload, {FakeTransport::reply(echoed, 400), FakeTransport::reply(QByteArray(50, 'a') + "\xf0\x9f\x98\x80", 200),
                 FakeTransport::reply(QByteArray(39, 'a') + "\xf0\x9f\x98\x80tail", 200)});
    const UploadReply first = client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).value();
    EXPECT_EQ(first.httpStatus, 400);
    // Leading spaces go first, then credentials are masked, and the cut to forty comes last: the
    // text up to the second "***" and its space is 34 characters, leaving room for six "x".
    // Cutting before masking would end the text at "pass=r", a piece of the password that no
    // longer matches it as a whole.
    EXPECT_EQ(first.replyStart, QStringLiteral("Authorization: Basic *** pass=*** xxxxxx"));
    EXPECT_FALSE(first.replyStart.contains(QStringLiteral("rahasia")));
    // The emoji after fifty letters lies beyond the cut and leaves no trace.
    EXPECT_EQ(client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).value().replyStart, QString(40, u'a'));
    // Forty characters, the last a pair of UTF-16 units that is not cut in two.
    EXPECT_EQ(client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).value().replyStart,
              QString(39, u'a') + QStringLiteral("\U0001F600"));
}

}  // namespace
}  // namespace station
