// What the server link puts on the wire, captured by a plain socket listener, and how it ends requests that get
// no reply.
#include "curl_transport.h"
#include "loopback.h"
#include "scripted_http_server.h"
#include "sent_punch.h"
#include "server_client.h"
#include "silent_listener.h"
#include "status_words.h"
#include "wire_listener.h"

#include <QElapsedTimer>
#include <QMap>

#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace station {
namespace {

using testing::SilentListener;
using testing::WireListener;
using testing::WireRequest;

const ServerCredentials kCredentials{QStringLiteral("stasiun"), QStringLiteral("k4ta:sandi")};
// Base64 of "stasiun:k4ta:sandi".
const QByteArray kAuthorization = "authorization: Basic c3Rhc2l1bjprNHRhOnNhbmRp";

QList<QByteArray> ourHeaders() {
    return {"cache-control: no-cache", "content-type: application/x-www-form-urlencoded", kAuthorization};
}

// Short bounds, so that the tests of silent servers take a fraction of a second.
CurlLimits shortLimits() {
    CurlLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(300);
    limits.requestTimeout = std::chrono::milliseconds(600);
    return limits;
}

struct WireCase {
    const char* name;
    QString hostSuffix;  // after the listener's address and port
    QString unitId;
    enum { Roster, Time, Upload } call;
    QByteArray requestLine;
    QByteArray body;
};

TEST(Wire, RequestLineHeadersAndBody) {
    const QString record = QStringLiteral("7|2026-12-05|08:05:09|U1");
    const WireCase cases[] = {
        {"roster", "", "U1", WireCase::Roster,
         "GET /ravo-api/index.php/FP_pegawai?format=xml&SatuanOrganisasiID=U1 HTTP/1.1", ""},
        {"empty unit id", "", "", WireCase::Roster,
         "GET /ravo-api/index.php/FP_pegawai?format=xml&SatuanOrganisasiID= HTTP/1.1", ""},
        {"time", "", "U1", WireCase::Time, "GET /ravo-api/index.php/FP_waktu HTTP/1.1", ""},
        {"trailing slash", "/", "U1", WireCase::Time, "GET //ravo-api/index.php/FP_waktu HTTP/1.1", ""},
        {"upload", "", "U1", WireCase::Upload, "POST /ravo-api/index.php/FP_fingerprint HTTP/1.1",
         "SatuanOrganisasiID=U1&finger_id=7&tanggal=2026-12-05&jam=08:05:09&data=7|2026-12-05|08:05:09|U1"},
    };
    for (const WireCase& c : cases) {
        SCOPED_TRACE(c.name);
        WireListener listener;
        const Settings settings{c.unitId, listener.hostPort() + c.hostSuffix, QStringLiteral("127.0.0.1")};
        CurlTransport transport;
        ServerClient client(transport, settings, kCredentials);
        bool gotReply = false;
        switch (c.call) {
            case WireCase::Roster:
                gotReply = client.fetchRoster().isOk();
                break;
            case WireCase::Time:
                gotReply = client.fetchServerTime().isOk();
                break;
            case WireCase::Upload:
                gotReply = client.postAttendance(testing::sentAs(record)).isOk();
                break;
        }
        EXPECT_TRUE(gotReply);
        ASSERT_EQ(listener.requests().size(), 1);
        const WireRequest request = WireRequest::parse(listener.requests()[0]);
        EXPECT_EQ(request.requestLine, c.requestLine);
        // Host carries the port; libcurl's own Host, Accept and Content-Length aside, our three headers alone.
        EXPECT_TRUE(request.headerLines.contains("Host: " + listener.hostPort().toUtf8()));
        EXPECT_EQ(request.ownHeaderLines(), ourHeaders());
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.headerLines.contains("Content-Length: " + QByteArray::number(c.body.size())),
                  c.call == WireCase::Upload);
    }
}

TEST(Wire, TextGoesAsUtf8BytesWithOnlyTheFormCharactersEscaped) {
    WireListener listener;
    const Settings settings{QStringLiteral("\u00c9-1"), listener.hostPort(), QString()};
    CurlTransport transport;
    ServerClient client(transport, settings, kCredentials);
    ASSERT_TRUE(client.postAttendance(testing::sentAs(QStringLiteral("7|2026-12-05|08:05:09|\u00c9-1 &%+"))).isOk());
    ASSERT_TRUE(client.fetchRoster().isOk());
    ASSERT_EQ(listener.requests().size(), 2);
    EXPECT_EQ(WireRequest::parse(listener.requests()[0]).body,
              "SatuanOrganisasiID=\xc3\x89-1 %26%25%2B&finger_id=7&tanggal=2026-12-05&jam=08:05:09&"
              "data=7|2026-12-05|08:05:09|\xc3\x89-1 %26%25%2B");
    EXPECT_EQ(WireRequest::parse(listener.requests()[1]).requestLine,
              "GET /ravo-api/index.php/FP_pegawai?format=xml&SatuanOrganisasiID=\xc3\x89-1 HTTP/1.1");
}

TEST(Wire, UnitIdCharactersAUrlCannotCarryArePercentEncoded) {
    // Sent as they are, a space would have libcurl refuse the URL, a line break would start a header of the unit
    // id's making, and a "#" would end the query; encoded, each reaches the server as part of the unit id.
    struct Case {
        const char* unitId;
        QByteArray query;
    };
    const Case cases[] = {
        {"U1 ", "SatuanOrganisasiID=U1%20"},
        {"U1\r\nX-Injected: 1", "SatuanOrganisasiID=U1%0D%0AX-Injected:%201"},
        {"U\t1\x7f", "SatuanOrganisasiID=U%091%7F"},
        {"U#1", "SatuanOrganisasiID=U%231"},
        {"4.01/02?a=b&c%", "SatuanOrganisasiID=4.01/02?a%3Db%26c%25"},
    };
    WireListener listener;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unitId);
        const Settings settings{QString::fromUtf8(c.unitId), listener.hostPort(), QString()};
        CurlTransport transport;
        ServerClient client(transport, settings, kCredentials);
        const StatusOr<RosterReading> reading = client.fetchRoster();
        EXPECT_TRUE(reading.isOk()) << describeStatus(reading.status()).toStdString();
    }
    const QList<QByteArray> requests = listener.requests();
    ASSERT_EQ(requests.size(), static_cast<qsizetype>(std::size(cases)));
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const WireRequest request = WireRequest::parse(requests[i]);
        EXPECT_EQ(request.requestLine, "GET /ravo-api/index.php/FP_pegawai?format=xml&" + cases[i].query + " HTTP/1.1");
        EXPECT_EQ(request.ownHeaderLines(), ourHeaders());
    }
}

// No unit id can make a URL that libcurl refuses: whatever character it holds, the roster request goes out.
TEST(Wire, EveryUnitIdCharacterIsSent) {
    WireListener listener;
    CurlTransport transport;
    for (char16_t u = 1; u <= 0xff; ++u) {
        const Settings settings{QStringLiteral("U") + QChar(u), listener.hostPort(), QString()};
        ServerClient client(transport, settings, kCredentials);
        if (const StatusOr<RosterReading> reading = client.fetchRoster(); !reading) {
            ADD_FAILURE() << "unit id U+" << std::hex << static_cast<int>(u) << ": "
                          << describeStatus(reading.status()).toStdString();
        }
    }
    EXPECT_EQ(listener.requests().size(), 0xff);
}

TEST(Wire, ReplyIsReadWhateverTheStatus) {
    WireListener listener(WireListener::httpReply("gagal", 500));
    const Settings settings{QStringLiteral("U1"), listener.hostPort(), QString()};
    CurlTransport transport;
    ServerClient client(transport, settings, kCredentials);
    EXPECT_EQ(client.sendRequest("GET", QStringLiteral("/x"), QString()).value(), QStringLiteral("gagal"));
    // An upload's reply is read too, but only a success status can accept: a proxy's or a captive portal's
    // redirect holding four characters took no punch.
    const std::pair<QByteArray, UploadReply> uploads[] = {
        {WireListener::httpReply("BAIK", 503), {false, 503, QStringLiteral("BAIK")}},
        {WireListener::httpReply("Gone", 302, "Location: http://portal.test/\r\n"),
         {false, 302, QStringLiteral("Gone")}},
        {WireListener::httpReply(" false \r\n", 200), {false, 200, QStringLiteral("false \r\n")}},
        {WireListener::httpReply("BAIK", 299), {true, 299, QStringLiteral("BAIK")}},
    };
    for (const auto& [reply, expected] : uploads) {
        listener.setReply(reply);
        EXPECT_EQ(client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).value(), expected)
            << reply.toStdString();
    }
}

TEST(Wire, RosterReplyIsDecodedByTheCharsetItsContentTypeNames) {
    // The declaration says UTF-8, the header Windows-1252: the header, which the server sets last, wins.
    const QByteArray roster =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml><item><nama>Ma\x92ruf</nama>"
        "<finger_id>7</finger_id></item></xml>";
    WireListener listener(WireListener::httpReply(roster, 200, "Content-Type: text/xml; charset=\"Windows-1252\"\r\n"));
    const Settings settings{QStringLiteral("U1"), listener.hostPort(), QString()};
    CurlTransport transport;
    ServerClient client(transport, settings, kCredentials);
    const StatusOr<RosterReading> reading = client.fetchRoster();
    ASSERT_TRUE(reading.isOk());
    ASSERT_EQ(reading->entries.size(), 1);
    EXPECT_EQ(reading->entries[0].nama, QStringLiteral("Ma\u2019ruf"));
}

TEST(Wire, RedirectsAndProxiesAreNotFollowed) {
    WireListener target;
    WireListener listener(WireListener::httpReply(
        "moved", 302, "Location: http://" + target.hostPort().toUtf8() + "/ravo-api/index.php/FP_waktu\r\n"));
    const Settings settings{QStringLiteral("U1"), listener.hostPort(), QString()};
    // A proxy in the environment must not take the station's requests elsewhere.
    const QByteArray savedProxy = qgetenv("http_proxy");
    qputenv("http_proxy", "http://" + target.hostPort().toUtf8());
    CurlTransport transport;
    ServerClient client(transport, settings, kCredentials);
    const StatusOr<QString> reply = client.sendRequest("GET", QString::fromLatin1(kTimePath), QString());
    savedProxy.isNull() ? qunsetenv("http_proxy") : qputenv("http_proxy", savedProxy);
    EXPECT_EQ(reply.value(), QStringLiteral("moved"));
    EXPECT_EQ(listener.requests().size(), 1);
    EXPECT_TRUE(target.requests().isEmpty());
}

TEST(Wire, ReplySizeIsBounded) {
    CurlLimits limits;
    limits.maxReplyBytes = 1000;
    WireListener listener(WireListener::httpReply(QByteArray(1000, 'x')));
    const Settings settings{QStringLiteral("U1"), listener.hostPort(), QString()};
    CurlTransport transport(limits);
    ServerClient client(transport, settings, kCredentials);
    EXPECT_EQ(client.sendRequest("GET", QStringLiteral("/"), QString()).value().size(), 1000);
    listener.setReply(WireListener::httpReply(QByteArray(1001, 'x')));
    const StatusOr<QString> tooLarge = client.sendRequest("GET", QStringLiteral("/"), QString());
    ASSERT_FALSE(tooLarge.isOk());
    EXPECT_TRUE(describeStatus(tooLarge.status()).contains(QStringLiteral("melebihi")))
        << describeStatus(tooLarge.status()).toStdString();
    EXPECT_TRUE(tooLarge.status().isNoReply());
    EXPECT_TRUE(tooLarge.status().is(HttpCause::ReplyTooLarge));
}

// A reply cut off or beyond its bound keeps the status its first line gave, so that a 500 with a huge page is told
// from a lost reply.
TEST(Wire, AReplyBeyondItsBoundKeepsItsStatus) {
    CurlLimits limits;
    limits.maxReplyBytes = 1000;
    WireListener listener(WireListener::httpReply(QByteArray(5000, 'x'), 500));
    const Settings settings{QStringLiteral("U1"), listener.hostPort(), QString()};
    CurlTransport transport(limits);
    ServerClient client(transport, settings, kCredentials);
    const StatusOr<UploadReply> reply = client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1")));
    ASSERT_FALSE(reply.isOk());
    EXPECT_TRUE(reply.status().is(HttpCause::ReplyTooLarge));
    EXPECT_EQ(reply.status().code(), 500);
}

// Watched, a request whose server stops taking connections is held past its bound, since the server may still read
// it; once the server takes connections again, a reply that comes is taken, and a connection that brings none is
// given up soon after (it was lost as the server went). A server that takes connections all along and never
// answers still gets the plain bound.
TEST(Wire, AWatchedRequestWaitsForAServerThatIsAwayAndGivesUpALostConnectionOnItsReturn) {
    CurlLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(500);
    limits.requestTimeout = std::chrono::milliseconds(1000);
    limits.stallProbeAfter = std::chrono::milliseconds(200);
    limits.stallProbeInterval = std::chrono::milliseconds(200);
    limits.returnGrace = std::chrono::milliseconds(300);
    limits.heldRequestBound = std::chrono::milliseconds(10000);
    for (const bool answerHeld : {true, false}) {
        SCOPED_TRACE(answerHeld ? "the held request answered on the return" : "the held request lost");
        testing::ScriptedHttpServer server;
        server.hangAtNextConnection();
        const Settings settings{QStringLiteral("U1"), server.hostPort(), QString()};
        CurlTransport transport(limits);
        ServerClient client(transport, settings, kCredentials);
        std::thread back([&server, answerHeld] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1600));
            server.recover(answerHeld);
        });
        QElapsedTimer timer;
        timer.start();
        const StatusOr<UploadReply> reply = client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1")));
        const qint64 waited = timer.elapsed();
        back.join();
        EXPECT_GE(waited, 1500) << "given up while the server was away";
        if (answerHeld) {
            ASSERT_TRUE(reply.isOk()) << describeStatus(reply.status()).toStdString();
            EXPECT_TRUE(reply->accepted);
            EXPECT_LT(waited, 1600 + 500);
        } else {
            ASSERT_FALSE(reply.isOk());
            EXPECT_TRUE(reply.status().is(HttpCause::LostOnReturn)) << describeStatus(reply.status()).toStdString();
            EXPECT_LT(waited, 1600 + 300 + 600);
            // The next request goes on a new connection, and the server answers it.
            EXPECT_TRUE(client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).isOk());
            EXPECT_EQ(server.requests(), 1) << "the lost one never reached it";
        }
    }
    SilentListener silent;
    const Settings settings{QStringLiteral("U1"), silent.hostPort(), QString()};
    CurlTransport transport(limits);
    ServerClient client(transport, settings, kCredentials);
    QElapsedTimer timer;
    timer.start();
    const StatusOr<UploadReply> reply = client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1")));
    EXPECT_TRUE(reply.status().is(HttpCause::TimedOut));
    EXPECT_LT(timer.elapsed(), 1000 + 400);
    EXPECT_GT(silent.connectionsAccepted(), 1) << "the server was probed beside the request";
}

// A run's end lets the kept connection go, so that the next request connects afresh.
TEST(Wire, ClosedConnectionsAreNotKept) {
    testing::ScriptedHttpServer server;
    const Settings settings{QStringLiteral("U1"), server.hostPort(), QString()};
    CurlTransport transport;
    ServerClient client(transport, settings, kCredentials);
    ASSERT_TRUE(client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).isOk());
    ASSERT_TRUE(client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).isOk());
    EXPECT_EQ(server.connectionsAccepted(), 1);
    client.closeConnections();
    ASSERT_TRUE(client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1"))).isOk());
    EXPECT_EQ(server.connectionsAccepted(), 2);
}

TEST(Wire, NoReplyIsAnErrorWithinTheBound) {
    SilentListener silent;
    const QString refusingAddress = testing::uniqueLoopbackAddress();
    const QString refusing = refusingAddress + u':' + QString::number(testing::freePort(refusingAddress));
    for (const auto& [host, cause] :
         {std::pair{refusing, HttpCause::ConnectFailed}, std::pair{silent.hostPort(), HttpCause::TimedOut}}) {
        SCOPED_TRACE(host.toStdString());
        const Settings settings{QStringLiteral("U1"), host, QString()};
        CurlTransport transport(shortLimits());
        ServerClient client(transport, settings, kCredentials);
        QElapsedTimer timer;
        timer.start();
        const StatusOr<UploadReply> accepted = client.postAttendance(testing::sentAs(QStringLiteral("7|d|t|U1")));
        EXPECT_FALSE(accepted.isOk());
        EXPECT_LT(timer.elapsed(), 600 + 400);
        EXPECT_TRUE(describeStatus(accepted.status()).contains(host))
            << describeStatus(accepted.status()).toStdString();
        EXPECT_TRUE(accepted.status().isNoReply());
        EXPECT_EQ(accepted.status().cause<HttpCause>(), cause);
    }
}

TEST(Wire, UnparsableHostIsAnErrorNamingItsFile) {
    const Settings settings{QStringLiteral("U1"), QStringLiteral("bad host name"), QString()};
    bool lookedUp = false;
    CurlTransport transport(shortLimits(), Resolver([&lookedUp](const QByteArray&, Resolver::Family) {
                                lookedUp = true;
                                return Resolution::failed(1, LookupCause::NotFound, {},
                                                          QStringLiteral("not looked up"));
                            }));
    ServerClient client(transport, settings, kCredentials);
    const StatusOr<ServerTime> time = client.fetchServerTime();
    ASSERT_FALSE(time.isOk());
    EXPECT_TRUE(describeStatus(time.status()).contains(QStringLiteral("node1.txt")))
        << describeStatus(time.status()).toStdString();
    EXPECT_FALSE(lookedUp);
}

// A lookup the test controls: answers with the given addresses, after an optional hold that the test releases.
struct ScriptedLookup {
    struct Shared {
        std::mutex mutex;
        std::condition_variable released;
        bool hold = false;
        int calls = 0;
        QList<QByteArray> hosts;
        Resolution answer;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    Resolver lookup() const {
        return Resolver([shared = shared](const QByteArray& host, Resolver::Family) {
            std::unique_lock lock(shared->mutex);
            ++shared->calls;
            shared->hosts.append(host);
            // The hold ends when released, or after a while so that no thread outlives the test binary by much.
            shared->released.wait_for(lock, std::chrono::seconds(5), [&] { return !shared->hold; });
            return shared->answer;
        });
    }
    void release() {
        std::lock_guard lock(shared->mutex);
        shared->hold = false;
        shared->released.notify_all();
    }
};

TEST(Wire, HostNameGoesThroughTheLookupAndItsAddressIsUsed) {
    WireListener listener;
    ScriptedLookup scripted;
    scripted.shared->answer.addresses = {listener.address().toLatin1()};
    // localhost: even if the lookup were bypassed, no query could leave the machine.
    const Settings settings{QStringLiteral("U1"), QStringLiteral("localhost:%1").arg(listener.port()), QString()};
    CurlTransport transport(shortLimits(), scripted.lookup());
    ServerClient client(transport, settings, kCredentials);
    ASSERT_TRUE(client.fetchServerTime().isOk());
    ASSERT_TRUE(client.fetchServerTime().isOk());
    // Looked up again for every request: nothing is cached between them.
    EXPECT_EQ(scripted.shared->calls, 2);
    EXPECT_EQ(scripted.shared->hosts.value(0), "localhost");
    ASSERT_EQ(listener.requests().size(), 2);
    EXPECT_TRUE(WireRequest::parse(listener.requests()[0])
                    .headerLines.contains("Host: localhost:" + QByteArray::number(listener.port())));
}

TEST(Wire, SlowLookupCountsWithinTheBound) {
    ScriptedLookup scripted;
    scripted.shared->hold = true;
    const Settings settings{QStringLiteral("U1"), QStringLiteral("localhost:1"), QString()};
    CurlTransport transport(shortLimits(), scripted.lookup());
    ServerClient client(transport, settings, kCredentials);
    QElapsedTimer timer;
    timer.start();
    const StatusOr<ServerTime> time = client.fetchServerTime();
    EXPECT_LT(timer.elapsed(), 300 + 300);
    scripted.release();
    ASSERT_FALSE(time.isOk());
    EXPECT_TRUE(describeStatus(time.status()).contains(QStringLiteral("localhost")))
        << describeStatus(time.status()).toStdString();
}

TEST(Wire, FailedLookupIsAnErrorAndNumericHostsSkipTheLookup) {
    ScriptedLookup scripted;
    scripted.shared->answer = Resolution::failed(1, LookupCause::NotFound, "localhost");
    const Settings named{QStringLiteral("U1"), QStringLiteral("localhost:1"), QString()};
    CurlTransport transport(shortLimits(), scripted.lookup());
    ServerClient namedClient(transport, named, kCredentials);
    const StatusOr<ServerTime> time = namedClient.fetchServerTime();
    ASSERT_FALSE(time.isOk());
    EXPECT_TRUE(describeStatus(time.status()).contains(QStringLiteral("tidak ditemukan")));
    EXPECT_EQ(scripted.shared->calls, 1);

    WireListener listener;
    const Settings numeric{QStringLiteral("U1"), listener.hostPort(), QString()};
    ServerClient numericClient(transport, numeric, kCredentials);
    EXPECT_TRUE(numericClient.fetchServerTime().isOk());
    EXPECT_EQ(scripted.shared->calls, 1);
}

TEST(Wire, NumericHostForms) {
    for (const char* host : {"127.0.0.1", "[::1]", "10.0.0.5", "::1"}) {
        EXPECT_TRUE(Resolver::isNumericHost(host)) << host;
    }
    for (const char* host : {"localhost", "server.example", "", "127.0.0.1.example"}) {
        EXPECT_FALSE(Resolver::isNumericHost(host)) << host;
    }
}

// The value a form reader takes from "name=value" pairs joined by "&": "+" a space, "%XX" a byte, as the web
// service reads its query and its body.
QMap<QByteArray, QString> formFields(const QByteArray& form) {
    QMap<QByteArray, QString> fields;
    for (const QByteArray& pair : form.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        value.replace('+', ' ');
        fields.insert(equals < 0 ? pair : pair.left(equals), QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

// The roster's query and the upload's form escape the unit id by one set: the server reads the same unit from both,
// whatever it holds. The form's bytes stay what they were.
TEST(Wire, TheServerReadsOneUnitIdFromTheRosterQueryAndTheUploadForm) {
    const struct {
        const char* unitId;
        QByteArray formValue;
    } cases[] = {
        {"A B#C&D+E%F", "A B#C%26D%2BE%25F"},
        {"4.01/02?a=b", "4.01/02?a%3Db"},
        {"U 1 ", "U 1 "},
        {"\xc3\x89-1", "\xc3\x89-1"},
    };
    WireListener listener;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unitId);
        const QString unit = QString::fromUtf8(c.unitId);
        const Settings settings{unit, listener.hostPort(), QString()};
        CurlTransport transport;
        ServerClient client(transport, settings, kCredentials);
        const QString record = QStringLiteral("7|2026-12-05|08:05:09|") + unit;
        ASSERT_TRUE(client.postAttendance(testing::sentAs(record)).isOk());
        ASSERT_TRUE(client.fetchRoster().isOk());
    }
    const QList<QByteArray> requests = listener.requests();
    ASSERT_EQ(requests.size(), 2 * static_cast<qsizetype>(std::size(cases)));
    for (qsizetype i = 0; i < static_cast<qsizetype>(std::size(cases)); ++i) {
        const QString unit = QString::fromUtf8(cases[i].unitId);
        const WireRequest upload = WireRequest::parse(requests[2 * i]);
        const WireRequest roster = WireRequest::parse(requests[2 * i + 1]);
        EXPECT_TRUE(upload.body.startsWith("SatuanOrganisasiID=" + cases[i].formValue + "&finger_id=7&"))
            << upload.body.toStdString();
        const QByteArray target = roster.requestLine.split(' ').value(1);
        EXPECT_EQ(formFields(target.mid(target.indexOf('?') + 1)).value("SatuanOrganisasiID"), unit)
            << roster.requestLine.toStdString();
        EXPECT_EQ(formFields(upload.body).value("SatuanOrganisasiID"), unit) << upload.body.toStdString();
    }
}

}  // namespace
}  // namespace station
