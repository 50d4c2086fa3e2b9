// The server password stays in the credentials file: not in any output of the station, the simulator or the
// server, not in the activity log, the database or any other file of the station folder, in plain or in Base64,
// whether uploads succeed or fail and when the roster is refreshed. A credentials file that others can read is
// refused. Roster fields that look like SQL are stored as they are.

#include "curl_transport.h"
#include "event_loop.h"
#include "fake_indicators.h"
#include "fault_rig.h"
#include "loopback.h"
#include "recording_log.h"
#include "recording_progress.h"
#include "roster_refresh.h"
#include "scripted_prompt.h"
#include "server_client.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

// One pair for both sides: the tests write it to the server's password file and hand it to the
// station rig. The password is a distinctive text, so that a match in some output is a leak and
// not chance.
const ServerCredentials kCanary{QStringLiteral("stasiun-u1"), QStringLiteral("Kanari-7f3Q-Rahasia")};

// The forms in which the password could leak: as it is, and the Base64 of the Basic header and of itself.
QList<QByteArray> secretForms(const ServerCredentials& c) {
    // The two Base64 forms have to be searched separately, since Base64 works on groups of three
    // bytes. "stasiun-u1:" is 11 bytes, so inside the header the password starts in the middle of
    // a group and encodes to other characters than it does alone.
    const QByteArray password = c.password.toUtf8();
    return {password, (c.userName.toUtf8() + ':' + password).toBase64(), password.toBase64()};
}

// Names the first place that holds a secret; success when none does.
::testing::AssertionResult holdsNoSecret(const QString& where, const QByteArray& content, const ServerCredentials& c) {
    for (const QByteArray& secret : secretForms(c)) {
        if (content.contains(secret)) {
            // The message gives only the length of the form found, which tells the forms apart
            // without printing the password itself: for kCanary 19 bytes is the plain password, 40
            // the header's Base64 and 28 the password's own Base64.
            return ::testing::AssertionFailure()
                   << where.toStdString() << " holds the password (as " << secret.size() << " bytes)";
        }
    }
    return ::testing::AssertionSuccess();
}

// A file that cannot be opened gives the same empty bytes as an empty file, so a test that depends
// on the content has to check for it, as the canary check below does.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fields that break a statement glued together from text, and XML's own special characters.
const QList<RosterEntry> kTrickyRoster = {
    {QStringLiteral("196501011990031001"), QStringLiteral("O'Brien; DROP TABLE tbvokt; --"), QStringLiteral("III/b"),
     QStringLiteral("a"), QStringLiteral("7")},
    {QStringLiteral("1' OR '1'='1"), QStringLiteral("Robert\"); DELETE FROM tbpegawai; --"),
     QStringLiteral("IV/a\"; UPDATE tbvokt SET jml=1; --"), QStringLiteral("b;c"), QStringLiteral("8; SELECT 1")},
    {QStringLiteral("  spasi  "), QStringLiteral("Tom & Jerry <kantor> \"x\" 'y'"), QStringLiteral("%s %d ?"),
     QStringLiteral("\\'"), QStringLiteral("9")},
};

// Gives a bare run of item elements, with no XML declaration and no root element around them. The
// writer escapes the special characters, so "Tom & Jerry <kantor>" goes out as "Tom &amp; Jerry
// &lt;kantor&gt;" and has to be unescaped by the reader to compare equal again.
QByteArray rosterItems(const QList<RosterEntry>& entries) {
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    for (const RosterEntry& e : entries) {
        writer.writeStartElement(QStringLiteral("item"));
        writer.writeTextElement(QStringLiteral("nip"), e.nip);
        writer.writeTextElement(QStringLiteral("nama"), e.nama);
        writer.writeTextElement(QStringLiteral("golongan"), e.golongan);
        writer.writeTextElement(QStringLiteral("ruang"), e.ruang);
        writer.writeTextElement(QStringLiteral("finger_id"), e.finger_id);
        writer.writeEndElement();
    }
    return xml;
}

// The ASSERT macros leave the enclosing function with a plain return, so this helper has to return
// void. Truncate makes the file hold just these bytes.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Global because a Qt message handler is a plain function pointer and cannot carry a list of its
// own. A test clears it before it installs the handler.
QStringList g_qtMessages;

// Collects the text alone and passes nothing on to the handler that was there before.
void collectQtMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_qtMessages.append(message);
}

// Compares position by position, so the order of the entries counts as well as their fields.
// Nothing is trimmed: "  spasi  " has to keep its blanks.
bool sameRoster(const QList<RosterEntry>& a, const QList<RosterEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].nip != b[i].nip || a[i].nama != b[i].nama || a[i].golongan != b[i].golongan ||
            a[i].ruang != b[i].ruang || a[i].finger_id != b[i].finger_id) {
            return false;
        }
    }
    return true;
}

TEST(Secrets, PasswordAppearsNowhereButInTheCredentialsFile) {
    QTemporaryDir scratch;
    const QString passwordFile = scratch.filePath(QStringLiteral("server-password"));
    const QString rosterFile = scratch.filePath(QStringLiteral("roster.xml"));
    writeFile(passwordFile, (kCanary.userName + u':' + kCanary.password).toUtf8() + '\n');
    writeFile(rosterFile, rosterItems(kTrickyRoster));
    // Kept in a variable because the restart before the roster refresh needs the same password
    // file and roster again.
    const QStringList serverOptions{QStringLiteral("--password-file"), passwordFile, QStringLiteral("--roster"),
                                    rosterFile};
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")), serverOptions);
    StationRig rig(server.hostPort(), {}, {}, kCanary);
    const QString credentialsFile = QDir(rig.folder()).filePath(QString::fromLatin1(kCredentialsFile));
    // Without this check the searches below could pass simply because the password never reached
    // the station.
    ASSERT_TRUE(readFile(credentialsFile).contains(kCanary.password.toUtf8())) << "no canary to look for";

    // Uploads that the server accepts only with the right credentials, then uploads that fail.
    ASSERT_TRUE(rig.startStation());
    ASSERT_TRUE(rig.punchAndWaitForLine(distinctPunch(0)));
    ASSERT_TRUE(pumpUntil([&] { return countPending(rig.folder()) == 0; }, 30s, 250ms)) << "nothing was uploaded";
    // From here on uploads fail. The second punch gives the station something to send, and the
    // wait for the failure line makes sure that the error path has run before the output is taken.
    server.kill();
    ASSERT_TRUE(rig.punchAndWaitForLine(distinctPunch(1)));
    ASSERT_TRUE(rig.station().waitForActivity(QStringLiteral("ke server gagal"), 30s));
    ASSERT_EQ(rig.station().stop(), 0);
    const QByteArray stationOutput =
        rig.station().process().lines().join(u'\n').toUtf8() + rig.station().process().standardError().toUtf8();

    // The roster refresh is the operator's button: run in-process with the station's own server link.
    server.restart(serverOptions);
    // Turns on every station.* category, debug messages included, so that the search also covers
    // what is normally silent.
    QLoggingCategory::setFilterRules(QStringLiteral("station.*=true"));
    g_qtMessages.clear();
    // Kept so that it can be put back after both refreshes. The checks in between are EXPECT, not
    // ASSERT, because an early return would leave the collecting handler and the filter rules in
    // place for later tests.
    const QtMessageHandler previous = qInstallMessageHandler(collectQtMessage);
    Settings settings{QString::fromLatin1(StationRig::kUnitId), server.hostPort(), rig.sim().address()};
    FakeIndicators indicators;
    indicators.showServer(true);
    ScriptedPrompt prompt({true, true});
    RecordingLog log;
    RecordingProgress progress;
    ServerRequests requests(settings, kCanary);
    RosterRefresh refresh(rig.folder(), requests, indicators, prompt, progress, log);
    refresh.refreshRoster();
    // The refresh goes on in the event loop after refreshRoster() returns. It has to end before
    // the server is killed, or the run meant to succeed would fail too.
    EXPECT_TRUE(spinUntil([&refresh] { return !refresh.isRunning(); }));
    server.kill();
    refresh.refreshRoster();
    EXPECT_TRUE(spinUntil([&refresh] { return !refresh.isRunning(); }));
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    // Two refreshes with two prompts each make 4: index 1 is the outcome with the server up, index
    // 3 the one with it gone. ASSERT, since the lines below index into the list.
    ASSERT_EQ(prompt.shown.size(), 4);
    EXPECT_EQ(prompt.shown[1], ScriptedPrompt::message(QStringLiteral("Data Pegawai Sudah Diperrbaharui")));
    EXPECT_TRUE(prompt.shown[3].text.contains(QStringLiteral("Data lama tetap dipakai")))
        << prompt.shown[3].text.toStdString();
    // Read after the failed second refresh, so it shows both that the first stored the fields
    // unchanged and that the second left them alone.
    EXPECT_TRUE(sameRoster(readTbpegawai(rig.folder()), kTrickyRoster)) << "roster fields changed on the way";

    EXPECT_TRUE(holdsNoSecret(QStringLiteral("the station's output"), stationOutput, kCanary));
    EXPECT_TRUE(holdsNoSecret(
        QStringLiteral("the simulator's output"),
        rig.sim().process().lines().join(u'\n').toUtf8() + rig.sim().process().standardError().toUtf8(), kCanary));
    EXPECT_TRUE(holdsNoSecret(QStringLiteral("the server's output"), server.allOutput().toUtf8(), kCanary));
    QStringList inProcess = g_qtMessages + log.texts();
    for (const ScriptedPrompt::Shown& shown : prompt.shown) {
        inProcess.append(shown.text);
    }
    EXPECT_TRUE(holdsNoSecret(QStringLiteral("the refresh's messages and diagnostics"), inProcess.join(u'\n').toUtf8(),
                              kCanary));
    int filesLookedAt = 0;
    // Hidden files and subfolders are included. Only the credentials file is skipped, as the one
    // place where the password belongs.
    for (QDirIterator it(rig.folder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (path != credentialsFile) {
            // Counted so that a walk that finds no files cannot pass as a clean result.
            ++filesLookedAt;
            EXPECT_TRUE(holdsNoSecret(path, readFile(path), kCanary));
        }
    }
    EXPECT_GE(filesLookedAt, 4) << "the settings files and the database at least";
}

TEST(Secrets, CredentialsFileOthersCanReadIsRefusedAndTheStationRunsOn) {
    QTemporaryDir scratch;
    const QString passwordFile = scratch.filePath(QStringLiteral("server-password"));
    writeFile(passwordFile, (kCanary.userName + u':' + kCanary.password).toUtf8() + '\n');
    WebServer server(uniqueLoopbackAddress(), scratch.filePath(QStringLiteral("records.jsonl")),
                     {QStringLiteral("--password-file"), passwordFile});
    StationRig rig(server.hostPort(), {}, {}, kCanary);
    const QString credentialsFile = QDir(rig.folder()).filePath(QString::fromLatin1(kCredentialsFile));
    // Mode 0644: the owner's access stays and group and others may read. It is set before the
    // station starts, so the station meets the file in this state.
    ASSERT_TRUE(QFile::setPermissions(credentialsFile,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));

    ASSERT_TRUE(rig.startStation());
    EXPECT_TRUE(rig.station().waitForActivity(QStringLiteral("tidak dipakai karena dapat dibaca pengguna lain"), 1s))
        << rig.station().activity().join(u'\n').toStdString();
    const Punch punch = distinctPunch(0);
    ASSERT_TRUE(rig.punchAndWaitForLine(punch));
    // The punch line comes before the insert, so the row may follow it by a moment.
    EXPECT_TRUE(pumpUntil(
        [&] { return holdsEveryPunch(readTbvokt(rig.folder()), {punch}, QString::fromLatin1(StationRig::kUnitId)); },
        5s));
    // The station uploads without the refused credentials, so the server turns it away and the punch waits.
    EXPECT_TRUE(server.process().waitForLine(QStringLiteral("FP_fingerprint 401"), 30s));
    // Checked after the 401 above, so the row is pending although an upload was tried, not because
    // no tick had come yet.
    EXPECT_EQ(countPending(rig.folder()), 1);
    EXPECT_TRUE(rig.station().running());
    // A refusal message that quoted the file's content would show up here.
    EXPECT_TRUE(holdsNoSecret(
        QStringLiteral("the station's output"),
        rig.station().process().lines().join(u'\n').toUtf8() + rig.station().process().standardError().toUtf8(),
        kCanary));
}

TEST(RosterFields, QuotesSemicolonsAndSqlWordsAreStoredVerbatim) {
    QTemporaryDir scratch;
    const QString folder = scratch.filePath(QStringLiteral("station"));
    // Neither a server nor a terminal runs in this test; the addresses only fill the station's
    // settings.
    initStationFolder(folder, QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1"));
    const QString rosterFile = scratch.filePath(QStringLiteral("roster.xml"));
    writeFile(rosterFile, rosterItems(kTrickyRoster));

    // Runs the real setup program on the same tricky entries, so they go through its XML reading
    // and its database writing.
    const ProgramRun run =
        runProgram(QStringLiteral("station-setup"),
                   {QStringLiteral("roster"), QStringLiteral("--dir"), folder, QStringLiteral("--file"), rosterFile});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(sameRoster(readTbpegawai(folder), kTrickyRoster));
    // The attendance table is still there to read.
    EXPECT_TRUE(readTbvokt(folder).empty());
    EXPECT_EQ(integrityCheck(folder), QStringLiteral("ok"));
}

}  // namespace
}  // namespace station::testing
