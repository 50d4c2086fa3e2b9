// The credentials never show: not in the activity log, an operator message, an error text or a diagnostic line,
// whatever goes wrong.
#include "curl_transport.h"
#include "event_loop.h"
#include "fake_indicators.h"
#include "loopback.h"
#include "recording_log.h"
#include "recording_progress.h"
#include "roster_refresh.h"
#include "scripted_prompt.h"
#include "silent_listener.h"
#include "status_words.h"
#include "store.h"
#include "temp_station.h"
#include "upload_ticks.h"
#include "wire_listener.h"

#include <QLoggingCategory>

#include <gtest/gtest.h>

namespace station {
namespace {

// Qt takes a message handler as a plain function pointer, which can carry no state of its own, so
// the captured lines go into this global. The test empties it before installing the handler.
QStringList g_messages;

// While this is installed it takes the place of Qt's own output: a message is kept as text, and
// its type and context are dropped.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_messages.append(message);
}

TEST(Secrecy, CredentialsAppearInNoTextTheStationProduces) {
    const ServerCredentials credentials{QStringLiteral("stasiun-rahasia"), QStringLiteral("S4ndi!Tersembunyi")};
    const QString userPass = credentials.userName + u':' + credentials.password;
    // The forms to look for: the bare password, the pair joined by a colon, and that pair in
    // Base64 as an HTTP Basic header carries it. The user name alone is not among them.
    const QStringList secrets{credentials.password, userPass, QString::fromLatin1(userPass.toUtf8().toBase64())};

    // Turns on all levels of the station's logging categories, so that debug lines, which may be
    // off by default, are searched too.
    QLoggingCategory::setFilterRules(QStringLiteral("station.*=true"));
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);

    // One stored punch gives each upload run something to send. The inner scope closes this store
    // before the uploads begin.
    testing::TempStation station;
    {
        auto opened = Store::openStore(station.folder());
        ASSERT_TRUE((*opened)->insertPunch(*buildRealtimePunch({"7", {2026, 1, 2, 3, 4, 5}, "U1"})).isOk());
    }
    CurlLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(200);
    limits.requestTimeout = std::chrono::milliseconds(300);
    // Small enough that the 100-byte reply below exceeds it, while the echoed header fits: the
    // pair is 33 bytes, 44 in Base64, and 50 with "Basic " in front.
    limits.maxReplyBytes = 64;
    // Each lookup through this resolver fails at once, so the test does not depend on the DNS of
    // the machine it runs on.
    CurlTransport transport(limits, Resolver([](const QByteArray& host, Resolver::Family) {
                                return Resolution::failed(1, LookupCause::NotFound, host);
                            }));
    Settings settings{QStringLiteral("U1"), QString(), QString()};
    ServerClient client(transport, settings, credentials);
    testing::FakeIndicators indicators;
    indicators.showServer(true);
    testing::RecordingLog log;
    // Seven answers, one for each of the seven hosts below.
    testing::ScriptedPrompt prompt({true, true, true, true, true, true, true});
    testing::UploadTicks upload(station.folder(), client, log);
    testing::RecordingProgress progress;

    testing::SilentListener silent;
    testing::WireListener oversized(testing::WireListener::httpReply(QByteArray(100, 'x')));
    testing::WireListener garbage(testing::WireListener::httpReply("<<garbage", 401));
    // A server that echoes the request back: its reply is shown to the operator as the cause of the refusal (within
    // the 64 bytes a reply may have here).
    testing::WireListener echoing(testing::WireListener::httpReply("Basic " + userPass.toUtf8().toBase64(), 403));
    const QString deadAddress = testing::uniqueLoopbackAddress();
    QStringList errors;
    // Each host fails in its own way: nobody listening, no answer, a reply over the limit, a 403
    // that echoes the credentials, a 401 with garbage, a name that is not found, and an address
    // that cannot be read.
    for (const QString& host :
         {deadAddress + u':' + QString::number(testing::freePort(deadAddress)), silent.hostPort(), oversized.hostPort(),
          echoing.hostPort(), garbage.hostPort(), QStringLiteral("localhost:1"), QStringLiteral("bad host")}) {
        // The client was built before the loop and reads the address from these shared settings,
        // so the next request goes to the new host.
        settings.serverHost = host;
        upload.uploadPending();
        // The roster is the operator's request, beside the window, over a transport with the same bounds.
        ServerRequests requests(settings, credentials, [&limits](const StopSignal& abort) {
            return std::make_unique<CurlTransport>(limits, Resolver([](const QByteArray& name, Resolver::Family) {
                                                       return Resolution::failed(1, LookupCause::NotFound, name);
                                                   }),
                                                   &abort);
        });
        RosterRefresh refresh(station.folder(), requests, indicators, prompt, progress, log);
        refresh.refreshRoster();
        // The refresh outlives the call that starts it and uses locals of this loop body, so it
        // must have ended before the body is left.
        EXPECT_TRUE(testing::spinUntil([&refresh] { return !refresh.isRunning(); }));
        for (const Status& status :
             {client.fetchServerTime().status(), client.postAttendance(RecordedPunch{}).status()}) {
            errors.append(describeStatus(status));
        }
    }
    // The handler and the filter rules are global to the process: both are put back before the
    // checks, so that later tests log as usual.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    QStringList texts = g_messages + errors + log.texts();
    for (const testing::ScriptedPrompt::Shown& shown : prompt.shown) {
        texts.append(shown.text);
    }
    // The failures did produce texts, so their absence of secrets means something.
    ASSERT_GE(log.lines.size(), 1);
    // Twelve over seven hosts means that some refreshes showed more than one message.
    ASSERT_GE(prompt.shown.size(), 12);
    // Shows that the echoed reply did reach the log with its credential replaced by asterisks.
    // Without this, a reply that was merely dropped would pass as well.
    ASSERT_TRUE(log.texts().join(u'\n').contains(QStringLiteral("HTTP 403, jawaban \"Basic ***\"")));
    ASSERT_GE(g_messages.size(), 4);
    for (const QString& text : texts) {
        for (const QString& secret : secrets) {
            EXPECT_FALSE(text.contains(secret)) << "a text holds a credential";
        }
    }
}

}  // namespace
}  // namespace station
