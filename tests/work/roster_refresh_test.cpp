/*
 * Runs a roster refresh from click to result against a fake server and a store in a temporary
 * folder, and checks what the operator is told, what is logged and which rows are left. The
 * simpler tests set the server's answer and run click(), which answers the question, pumps events
 * until the refresh ends and returns the later messages. Tests that act in the middle of a request
 * hold the server and drive RosterRefresh themselves. The fixture starts from five known rows, so
 * a failed refresh is checked by reading exactly those rows back.
 */
#include "roster_refresh.h"

#include "db_probe.h"
#include "event_loop.h"
#include "fake_indicators.h"
#include "recording_log.h"
#include "recording_progress.h"
#include "scripted_prompt.h"
#include "shared_server.h"
#include "store.h"
#include "temp_station.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::FakeTransport;
using testing::ScriptedPrompt;

const QString kRoster = QStringLiteral("/ravo-api/index.php/FP_pegawai");
const QString kQuestion = QStringLiteral("Perbaharui data Pegawai ?");
const QString kSuccess = QStringLiteral("Data Pegawai Sudah Diperrbaharui");

// The values go in without XML escaping, which the entity case below relies on: "&a;" must reach
// the parser as a reference. Rows made here carry golongan III and ruang a.
QByteArray item(const QByteArray& nip, const QByteArray& nama, const QByteArray& finger) {
    return "<item><nip>" + nip + "</nip><nama>" + nama +
           "</nama><golongan>III</golongan><ruang>a</ruang>"
           "<finger_id>" +
           finger + "</finger_id></item>";
}

class RosterRefreshTest : public ::testing::Test {
protected:
    // Puts old0 to old4 with finger_id 0 to 4 in the table and keeps the same list in oldRoster,
    // so a test can compare the whole table in one step.
    RosterRefreshTest() {
        indicators.showServer(true);
        QList<RosterEntry> old;
        for (int i = 0; i < 5; ++i) {
            old.append(
                {QStringLiteral("old%1").arg(i), QStringLiteral("Lama"), QString(), QString(), QString::number(i)});
        }
        auto opened = Store::openStore(station.folder());
        EXPECT_TRUE((*opened)->replaceRoster(old).isOk());
        oldRoster = old;
    }

    // Runs one click with the operator's answer, to its end, and returns what was shown after the question.
    QList<ScriptedPrompt::Shown> click(bool answer = true) {
        // The prompt is new on each click, so its list starts with this click's question. The
        // progress and log recorders belong to the fixture, so counts such as log.focusCount add
        // up over the clicks of a test.
        ScriptedPrompt prompt({answer});
        RosterRefresh refresh(station.folder(), requests, indicators, prompt, progress, log);
        bool finished = false;
        QObject::connect(&refresh, &RosterRefresh::finished, [&finished] { finished = true; });
        refresh.refreshRoster();
        // A click can be over when refreshRoster() returns, and then there is nothing to wait for.
        // Otherwise the end comes through the event loop, which the test has to pump, and the
        // progress dialog must be up and cancellable meanwhile.
        if (refresh.isRunning()) {
            EXPECT_TRUE(progress.showing);
            EXPECT_TRUE(progress.cancellable());
            EXPECT_TRUE(testing::spinUntil([&finished] { return finished; }));
        }
        EXPECT_FALSE(progress.showing);
        // value(0) gives a default entry when nothing was shown, so a missing question fails this
        // check instead of reading past the end of the list.
        EXPECT_EQ(prompt.shown.value(0), ScriptedPrompt::question(kQuestion));
        return prompt.shown.mid(1);
    }
    void always(const QString& path, const FakeTransport::Answer& answer) {
        server.with([&](FakeTransport& fake) { fake.always(path, answer); });
    }
    void queue(const QString& path, const QList<FakeTransport::Answer>& answers) {
        server.with([&](FakeTransport& fake) { fake.queue(path, answers); });
    }
    QList<RosterEntry> roster() const { return testing::readTbpegawai(station.folder()); }

    testing::TempStation station;
    Settings settings{QStringLiteral("U1"), QStringLiteral("server.test"), QStringLiteral("127.0.0.1")};
    ServerCredentials credentials{QStringLiteral("stasiun"), QStringLiteral("sandi")};
    testing::SharedServer server;
    // Members are built in the order they are declared, and this one takes settings, credentials
    // and the server's transports, so it must stay below all three. Destruction runs the other way
    // round, so it goes before the server.
    ServerRequests requests{settings, credentials, server.transports()};
    testing::FakeIndicators indicators;
    testing::RecordingProgress progress;
    testing::RecordingLog log;
    QList<RosterEntry> oldRoster;
};

TEST_F(RosterRefreshTest, AnsweringNoDoesNothingAtAll) {
    EXPECT_TRUE(click(false).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(roster(), oldRoster);
    EXPECT_EQ(log.focusCount, 0);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(RosterRefreshTest, ServerNotConnectedGivesOnlyItsMessage) {
    for (const Reach shown : {Reach::Unknown, Reach::Down}) {
        indicators.shown.server.reach = shown;
        EXPECT_EQ(click(), QList{ScriptedPrompt::message(QStringLiteral("KONEKSI KE SERVER BELUM TERSAMBUNG"))});
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(roster(), oldRoster);
    EXPECT_EQ(log.focusCount, 2);
}

TEST_F(RosterRefreshTest, ReplyReplacesTheWholeRosterInDocumentOrder) {
    // The second item leaves out golongan and ruang, which must come back empty, not drop the item
    // or take over the values of the item before it.
    always(kRoster, FakeTransport::reply("<xml>" + item("1", "Ani", "7") +
                                         "<item><nip>2</nip><nama>Budi</nama><finger_id>7</finger_id>" +
                                         item("3", "Citra", "9") + "</item></xml>"));
    EXPECT_EQ(click(), QList{ScriptedPrompt::message(kSuccess)});
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].url,
              "http://server.test/ravo-api/index.php/FP_pegawai?format=xml&SatuanOrganisasiID=U1");
    EXPECT_EQ(roster(),
              (QList<RosterEntry>{
                  {"1", "Ani", "III", "a", "7"}, {"2", "Budi", "", "", "7"}, {"3", "Citra", "III", "a", "9"}}));
    // Two entries with the same finger_id are both kept; the lookup finds the first.
    auto opened = Store::openStore(station.folder());
    EXPECT_EQ((*opened)->findEmployee(QStringLiteral("7"))->value().nama, QStringLiteral("Ani"));
    EXPECT_EQ(log.focusCount, 1);
    // The box keeps its words; the count follows it in the activity log.
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Data Pegawai diperbaharui dari server: 3 pegawai.")});
}

TEST_F(RosterRefreshTest, FieldsAreStoredVerbatim) {
    // Each value would be changed by a careless step on the way: trimming would eat the spaces
    // round 0012, SQL joined from strings would end at the quote in O'Neil, and turning 1e3 into a
    // number would give 1000.
    always(kRoster,
           FakeTransport::reply("<xml><item><nip> 0012 </nip><nama>O'Neil \"Jr\"; DROP TABLE tbpegawai; --</nama>"
                                "<golongan>' OR '1'='1</golongan><ruang>a;b</ruang><finger_id>1e3</finger_id>"
                                "</item></xml>"));
    EXPECT_EQ(click(), QList{ScriptedPrompt::message(kSuccess)});
    EXPECT_EQ(roster(),
              (QList<RosterEntry>{{" 0012 ", "O'Neil \"Jr\"; DROP TABLE tbpegawai; --", "' OR '1'='1", "a;b", "1e3"}}));
}

TEST_F(RosterRefreshTest, LargeRosterReplacesASmallOne) {
    QByteArray document = "<xml>";
    for (int i = 0; i < 3000; ++i) {
        document += item(QByteArray::number(i), "N", QByteArray::number(i));
    }
    always(kRoster, FakeTransport::reply(document + "</xml>"));
    EXPECT_EQ(click(), QList{ScriptedPrompt::message(kSuccess)});
    const QList<RosterEntry> rows = roster();
    ASSERT_EQ(rows.size(), 3000);
    EXPECT_EQ(rows.front().nip, QStringLiteral("0"));
    EXPECT_EQ(rows.back().nip, QStringLiteral("2999"));
}

TEST_F(RosterRefreshTest, ReplyWithoutARosterKeepsTheOldOne) {
    // The seven replies share status 200, so only the content tells them apart. The HTML page is
    // well-formed XML without items, hence "no data" and not "unreadable". The reply cut off after
    // one whole item is refused entirely, as loading it could lose the employees after the cut.
    // The DOCTYPE reply is refused too, its entity not expanded to b. In the last case an item is
    // 105 bytes, so 50001 of them make about 5.25 MB: the limit of 50000 is passed, the 8 MB is
    // not.
    const std::pair<QByteArray, const char*> replies[] = {
        {"<html><body>502 Bad Gateway</body></html>", "Server tidak mengirim data Pegawai, data lama tetap dipakai."},
        {"<xml></xml>", "Server tidak mengirim data Pegawai, data lama tetap dipakai."},
        {"garbage", "Data Pegawai dari server tidak terbaca, data lama tetap dipakai."},
        {"<xml>" + item("1", "Ani", "7"), "Data Pegawai dari server tidak terbaca, data lama tetap dipakai."},
        {"<!DOCTYPE x [<!ENTITY a \"b\">]><xml>" + item("&a;", "Ani", "7") + "</xml>",
         "Data Pegawai dari server tidak terbaca, data lama tetap dipakai."},
        // Items, but none names a finger_id: no punch would find its employee.
        {"<xml>" + QByteArray("<item/>").repeated(1000) + "<item><nip>1</nip><finger_id></finger_id></item></xml>",
         "Server tidak mengirim data Pegawai, data lama tetap dipakai."},
        {"<xml>" + item("1", "Ani", "7").repeated(kMaxRosterItems + 1) + "</xml>",
         "Data Pegawai dari server terlalu besar (lebih dari 50000 pegawai atau 8 MB), data lama tetap dipakai."},
    };
    for (const auto& [reply, message] : replies) {
        queue(kRoster, {FakeTransport::reply(reply, 200)});
        EXPECT_EQ(click(), QList{ScriptedPrompt::message(QString::fromUtf8(message))}) << reply.toStdString();
        EXPECT_EQ(roster(), oldRoster);
    }
    EXPECT_EQ(log.focusCount, 7);
}

TEST_F(RosterRefreshTest, NoReplyKeepsTheOldRoster) {
    always(kRoster, FakeTransport::noReply());
    const QList<ScriptedPrompt::Shown> shown = click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Data Pegawai tidak dapat diambil")))
        << shown[0].text.toStdString();
    EXPECT_TRUE(shown[0].text.endsWith(QStringLiteral("Data lama tetap dipakai.")));
    EXPECT_EQ(roster(), oldRoster);
    EXPECT_EQ(log.focusCount, 1);
}

TEST_F(RosterRefreshTest, StoreFailureKeepsTheOldRosterWhole) {
    always(kRoster, FakeTransport::reply("<xml>" + item("1", "Ani", "7") + item("2", "Budi", "8") + "</xml>"));
    // The second insert fails: the deletes and the first insert must be undone.
    testing::execSql(station.folder(),
                     QStringLiteral("CREATE TRIGGER refuse_second BEFORE INSERT ON tbpegawai "
                                    "WHEN NEW.nip = '2' BEGIN SELECT RAISE(ABORT, 'disk penuh'); END"));
    // The trigger lets Ani in and aborts on Budi, so the failure comes with work already done in
    // the table. Its RAISE text must reach the operator.
    const QList<ScriptedPrompt::Shown> shown = click();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].text.startsWith(QStringLiteral("Data Pegawai tidak dapat disimpan")));
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("disk penuh")));
    EXPECT_EQ(roster(), oldRoster);

    // The trigger goes with the file, so this second failure has another cause: there is no store
    // to write to. The click must report that and not carry on with a new, empty database.
    ASSERT_TRUE(QFile::remove(station.filePath(QString::fromLatin1(kStoreFile))));
    const QList<ScriptedPrompt::Shown> missing = click();
    ASSERT_EQ(missing.size(), 1);
    EXPECT_TRUE(missing[0].text.startsWith(QStringLiteral("Data Pegawai tidak dapat disimpan")));
    EXPECT_EQ(log.focusCount, 2);
}

// The request waits beside the window: the click returns at once, the window's thread goes on meanwhile, and the
// progress dialog's cancel ends the wait with the old roster whole.
TEST_F(RosterRefreshTest, AWaitingServerHoldsNothingAndCancelKeepsTheOldRoster) {
    always(kRoster, FakeTransport::reply("<xml>" + item("1", "Ani", "7") + "</xml>"));
    server.hold();
    ScriptedPrompt prompt({true});
    RosterRefresh refresh(station.folder(), requests, indicators, prompt, progress, log);
    bool finished = false;
    QObject::connect(&refresh, &RosterRefresh::finished, [&finished] { finished = true; });
    refresh.refreshRoster();
    ASSERT_TRUE(refresh.isRunning());
    // Waits until the request has reached the server; a cancel before that would not test a
    // request in flight.
    ASSERT_TRUE(testing::spinUntil([this] { return server.waiting() == 1; }));
    QObject window;
    EXPECT_TRUE(testing::drainQueuedCalls(window)) << "the window's thread is held";
    EXPECT_EQ(progress.texts, QStringList{QStringLiteral("Mengambil data Pegawai dari server...")});
    refresh.refreshRoster();  // a second click while it runs asks nothing
    EXPECT_EQ(prompt.shown.size(), 1);

    ASSERT_TRUE(progress.cancel());
    ASSERT_TRUE(testing::spinUntil([&finished] { return finished; }));
    EXPECT_FALSE(progress.showing);
    EXPECT_EQ(prompt.shown.last(),
              ScriptedPrompt::message(QStringLiteral("Pengambilan data Pegawai dibatalkan, data lama tetap dipakai.")));
    EXPECT_EQ(roster(), oldRoster);
    // A cancelled refresh writes no line to the activity log but still counts one focus. It is one
    // and not two because the second click was ignored.
    EXPECT_TRUE(log.lines.isEmpty());
    EXPECT_EQ(log.focusCount, 1);

    // The next click asks the server again and gets its answer.
    server.letGo();
    EXPECT_EQ(click(), QList{ScriptedPrompt::message(kSuccess)});
    EXPECT_EQ(roster().size(), 1);
}

// A station that stops while the server has not answered cuts the request and tells the operator nothing.
TEST_F(RosterRefreshTest, AStopDuringTheRequestEndsItWithinABoundAndTellsNothing) {
    always(kRoster, FakeTransport::reply("<xml>" + item("1", "Ani", "7") + "</xml>"));
    server.hold();
    ScriptedPrompt prompt({true});
    RosterRefresh refresh(station.folder(), requests, indicators, prompt, progress, log);
    refresh.refreshRoster();
    ASSERT_TRUE(testing::spinUntil([this] { return server.waiting() == 1; }));
    QElapsedTimer stopping;
    stopping.start();
    // The server is still held, so the request can only end by being cut. The time covers this one
    // call, which must itself return within a second.
    requests.stop();
    EXPECT_LT(stopping.elapsed(), 1000);
    EXPECT_EQ(server.waiting(), 0);
    // A late result would arrive through the event loop, so the loop runs for a further 50 ms
    // before the prompt is checked. One entry means just the question.
    testing::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(prompt.shown.size(), 1);
    EXPECT_EQ(roster(), oldRoster);
}

// HTTP header names ignore case, so the name is compared in lower case. Without such a header the
// result is empty and the caller's comparison fails.
QByteArray authorizationOf(const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
        if (name.toLower() == "authorization") {
            return value;
        }
    }
    return {};
}

// A password changed with station-setup credentials holds from the next request on; the one in flight keeps the
// credentials it began with.
TEST_F(RosterRefreshTest, NewCredentialsHoldFromTheNextRequestOn) {
    always(kRoster, FakeTransport::reply("<xml>" + item("1", "Ani", "7") + "</xml>"));
    server.hold();
    ScriptedPrompt prompt({true, true});
    RosterRefresh refresh(station.folder(), requests, indicators, prompt, progress, log);
    refresh.refreshRoster();
    ASSERT_TRUE(testing::spinUntil([this] { return server.waiting() == 1; }));
    // Must come after the first request is seen waiting at the server. Any earlier, and the test
    // could not say which credentials that request should carry.
    requests.setCredentials({QStringLiteral("stasiun2"), QStringLiteral("baru")});
    server.letGo();
    ASSERT_TRUE(testing::spinUntil([&refresh] { return !refresh.isRunning(); }));
    refresh.refreshRoster();
    ASSERT_TRUE(testing::spinUntil([&refresh] { return !refresh.isRunning(); }));
    const QList<HttpRequest> asked = server.requests();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(authorizationOf(asked[0]), "Basic " + QByteArray("stasiun:sandi").toBase64());
    EXPECT_EQ(authorizationOf(asked[1]), "Basic " + QByteArray("stasiun2:baru").toBase64());
}

}  // namespace
}  // namespace station
