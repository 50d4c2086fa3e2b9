/*
 * Checks the station's JSON report on its way through encoding, decoding, writing and reading,
 * then the rule by which a reader calls it stale, and last the publisher that limits how often it
 * is written. Most tests start from fullReport() and change one thing, so a refusal or a
 * difference can be traced to that change. Tests that touch the disk use a temporary folder of
 * their own. The publisher tests move a FakeClock, call update() or tick(), and recognise a write
 * by the writtenAt found in the file.
 */
#include "station_state_file.h"

#include "fake_clock.h"
#include "status_words.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace station {
namespace {

// A moment on one fixed day, always at 5.250 seconds, with its offset in whole hours: at(7, 1, 7)
// is 2026-12-22T07:01:05.250+07:00. Offsets matter when comparing: at(8, 2, 8) is only one minute
// later than that, not an hour and a minute.
QDateTime at(int hour, int minute, int offsetHours) {
    return QDateTime(QDate(2026, 12, 22), QTime(hour, minute, 5, 250), Qt::OffsetFromUTC, offsetHours * 3600);
}

// Every member set, in three zones of one country and in UTC.
StationReport fullReport() {
    StationReport report;
    report.version = QStringLiteral("1.0.0");
    report.pid = 4711;
    report.started = at(6, 55, 7);
    report.terminalLink = {Reach::Down, at(7, 1, 7), QStringLiteral("Connect fail")};
    report.serverReach = {Reach::Up, at(8, 2, 8), QString()};
    report.lastPunchAt = at(9, 3, 9);
    // The quotes and the comma in the cause make the encoder's escaping part of the round trip.
    report.lastUpload = {UploadOutcome::Refused, QStringLiteral("HTTP 401, \"Unauthorized\""), at(7, 4, 7),
                         QDateTime(QDate(2026, 12, 22), QTime(0, 1), Qt::UTC)};
    report.lastAcceptedAt = at(6, 59, 7);
    report.heldBackRows = 2;
    report.heldBackWhy = QStringLiteral("nomor jari berisi \"|\"");
    report.refusedRows = {{QStringLiteral("3"), QStringLiteral("2026-12-22"), QStringLiteral("07:01:09"),
                           QStringLiteral("HTTP 404, jawaban \"pegawai tidak ditemukan\""), at(7, 2, 7), 4}};
    // Larger than the list above, which holds one row: the count is kept separately and must
    // survive as given, not be taken from the list's size.
    report.refusedRowCount = 3;
    report.serverService = {Reach::Down, at(7, 3, 7), QStringLiteral("Server 10.0.0.9:80: koneksi ditolak")};
    report.serviceRefuses = true;
    report.unstoredPunches = 5;
    report.unstoredSince = at(7, 4, 7);
    // Set here so that encoding has a fixed time to write; the staleness tests measure from it.
    report.writtenAt = at(7, 5, 7);
    return report;
}

QString fileIn(const QTemporaryDir& dir) {
    return dir.filePath(QString::fromLatin1(kStationStateFile));
}

TEST(StationStateFile, RoundTripKeepsEveryMemberAndEachTimesOffset) {
    const StationReport report = fullReport();
    const QByteArray encoded = encodeStationReport(report);
    const StatusOr<StationReport> decoded = decodeStationReport(encoded);
    ASSERT_TRUE(decoded) << describeStatus(decoded.status()).toStdString();
    // QDateTime compares instants, so this would pass even if every time had been converted to
    // UTC. The text and the offset are therefore checked separately.
    EXPECT_EQ(*decoded, report);
    // The instants are equal above; the text keeps the zone each was taken in.
    for (const char* text : {"2026-12-22T07:01:05.250+07:00", "2026-12-22T08:02:05.250+08:00",
                             "2026-12-22T09:03:05.250+09:00", "2026-12-22T00:01:00.000Z"}) {
        EXPECT_TRUE(encoded.contains(text)) << text << "\n" << encoded.toStdString();
    }
    // The decoder must hand the offset back too, not turn the time into the reader's own zone.
    EXPECT_EQ(decoded->terminalLink.since.offsetFromUtc(), 7 * 3600);

    // A station that has seen nothing yet: unknown peers and no times, written as null.
    StationReport fresh;
    // A PID and a written time are set because decoding refuses a report without them, as the
    // refusal cases further down show.
    fresh.pid = 1;
    fresh.started = at(6, 0, 7);
    fresh.writtenAt = at(6, 0, 7);
    const StatusOr<StationReport> empty = decodeStationReport(encodeStationReport(fresh));
    ASSERT_TRUE(empty) << describeStatus(empty.status()).toStdString();
    EXPECT_EQ(*empty, fresh);
}

TEST(StationStateFile, LocalTimesAreWrittenWithTheirOffset) {
    // Uses the zone of the machine the test runs on, unlike the fixed offsets elsewhere.
    const QDateTime local = QDateTime::currentDateTime();
    const QString text = isoTimeWithOffset(local);
    const std::optional<QDateTime> back = readIsoTimeWithOffset(text);
    ASSERT_TRUE(back) << text.toStdString();
    EXPECT_EQ(back->toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
    // Equal instants can have different offsets, so this is not covered by the line above.
    EXPECT_EQ(back->offsetFromUtc(), local.offsetFromUtc());
    // Without an offset the instant would depend on the reader's zone, so such a time is refused
    // rather than taken as local.
    EXPECT_FALSE(readIsoTimeWithOffset(QStringLiteral("2026-12-22T07:01:05.250")));
    EXPECT_FALSE(readIsoTimeWithOffset(QStringLiteral("yesterday+07:00")));
}

TEST(StationStateFile, DecodingRefusesWhatIsNoReportAndSaysWhat) {
    QJsonObject good = QJsonDocument::fromJson(encodeStationReport(fullReport())).object();
    // Works on a copy of `good`, so each case differs from a valid report in one member only.
    // insert() replaces a member that is already there.
    const auto with = [&good](const QString& member, const QJsonValue& value) {
        QJsonObject changed = good;
        changed.insert(member, value);
        return QJsonDocument(changed).toJson();
    };
    // toObject() returns a copy, so the changed inner object has to be inserted again or the
    // change would be lost.
    const auto withInner = [&good](const QString& object, const QString& member, const QJsonValue& value) {
        QJsonObject changed = good;
        QJsonObject inner = changed.value(object).toObject();
        inner.insert(member, value);
        changed.insert(object, inner);
        return QJsonDocument(changed).toJson();
    };
    // `said` is a piece the message must contain, mostly the path of the offending member, so a
    // refusal for some other reason does not pass. QJsonValue() is JSON null: the "no PID" case
    // has the member present but null, not absent.
    const struct {
        const char* what;
        QByteArray content;
        const char* said;
    } cases[] = {
        {"cut short", encodeStationReport(fullReport()).left(40), "not JSON"},
        {"an array", "[1, 2]", "not a JSON object"},
        {"a later format", with(QStringLiteral("format"), 2), "format 2"},
        {"no PID", with(QStringLiteral("pid"), QJsonValue()), "report.pid"},
        {"PID zero", with(QStringLiteral("pid"), 0), "names its process"},
        {"a time without its offset", with(QStringLiteral("started"), QStringLiteral("2026-12-22T07:00:00.000")),
         "report.started"},
        {"no written time", with(QStringLiteral("writtenAt"), QJsonValue()), "when it was written"},
        {"a state it does not know",
         withInner(QStringLiteral("serverReach"), QStringLiteral("state"), QStringLiteral("so-so")),
         "serverReach.state"},
        {"an outcome it does not know",
         withInner(QStringLiteral("lastUpload"), QStringLiteral("outcome"), QStringLiteral("maybe")),
         "lastUpload.outcome"},
        {"held-back rows below zero", withInner(QStringLiteral("heldBack"), QStringLiteral("rows"), -1),
         "heldBack.rows"},
        {"held-back rows not whole", withInner(QStringLiteral("heldBack"), QStringLiteral("rows"), 1.5),
         "heldBack.rows"},
        {"a peer that is no object", with(QStringLiteral("terminalLink"), QStringLiteral("up")), "report.terminalLink"},
        {"terminals that are no list", with(QStringLiteral("terminals"), QStringLiteral("10.0.0.5")),
         "report.terminals"},
        {"a terminal without its link",
         with(QStringLiteral("terminals"),
              QJsonArray{QJsonObject{{QStringLiteral("address"), QStringLiteral("10.0.0.5")},
                                     {QStringLiteral("name"), QString()}}}),
         "terminals[0].link"},
        {"refused rows of no count", withInner(QStringLiteral("refusedRows"), QStringLiteral("count"), -2),
         "refusedRows.count"},
        {"a refused row that is no object",
         withInner(QStringLiteral("refusedRows"), QStringLiteral("rows"), QJsonArray{QStringLiteral("3")}),
         "refusedRows.rows[0].enrollNumber"},
        {"a service that refuses maybe",
         withInner(QStringLiteral("serverService"), QStringLiteral("refuses"), QStringLiteral("maybe")),
         "serverService.refuses"},
        {"unstored punches below zero", withInner(QStringLiteral("unstored"), QStringLiteral("punches"), -5),
         "unstored.punches"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StatusOr<StationReport> decoded = decodeStationReport(c.content);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(describeStatus(decoded.status()).contains(QString::fromLatin1(c.said)))
            << describeStatus(decoded.status()).toStdString();
    }

    // Members it does not know are a later station's: read past.
    good.insert(QStringLiteral("somethingNew"), QJsonObject{{QStringLiteral("x"), 1}});
    // `good` itself is changed from here on, not a copy, so the unknown member is still there in
    // the check of the earlier file below.
    EXPECT_TRUE(decodeStationReport(QJsonDocument(good).toJson()));

    // A file of the station before refused rows, the service's own look and unstored punches: read as one that
    // had nothing to say of them.
    for (const char* later : {"refusedRows", "serverService", "unstored"}) {
        // Removes the members altogether, which must be accepted, whereas a member of the wrong
        // type is refused above.
        good.remove(QLatin1String(later));
    }
    const StatusOr<StationReport> earlier = decodeStationReport(QJsonDocument(good).toJson());
    ASSERT_TRUE(earlier) << describeStatus(earlier.status()).toStdString();
    // Members that are absent leave the report's defaults: no rows, an unknown peer, no punches.
    EXPECT_EQ(earlier->refusedRowCount, 0);
    EXPECT_TRUE(earlier->refusedRows.isEmpty());
    EXPECT_EQ(earlier->serverService, PeerReport{});
    EXPECT_EQ(earlier->unstoredPunches, 0);
}

// Each terminal's link goes in the list; the one link a reader of one terminal judges is the worst of them. A file of
// a station from before the list reads as its one terminal.
TEST(StationStateFile, EachTerminalsLinkAndTheWorstForAReaderOfOne) {
    StationReport report = fullReport();
    // One link up since 06:58, one down since 07:20 with a note, one down since 07:10 without.
    report.terminals = {{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara"), {Reach::Up, at(6, 58, 7), {}}},
                        {QStringLiteral("10.0.0.6"), {}, {Reach::Down, at(7, 20, 7), QStringLiteral("Connect fail")}},
                        {QStringLiteral("10.0.0.7"), QStringLiteral("Gudang"), {Reach::Down, at(7, 10, 7), {}}}};
    report.terminalLink = worstTerminalLink(report.terminals);
    EXPECT_EQ(report.terminalLink, (PeerReport{Reach::Down, at(7, 10, 7), QStringLiteral("10.0.0.7 (Gudang)")}))
        << "down the longest";
    const StatusOr<StationReport> decoded = decodeStationReport(encodeStationReport(report));
    ASSERT_TRUE(decoded) << describeStatus(decoded.status()).toStdString();
    EXPECT_EQ(*decoded, report);

    // With all links up the latest time counts: of 06:58, 07:30 and 07:25 it is 07:30, since
    // before that one link was still missing.
    QList<TerminalReport> allUp = report.terminals;
    allUp[1].link = {Reach::Up, at(7, 30, 7), {}};
    allUp[2].link = {Reach::Up, at(7, 25, 7), {}};
    EXPECT_EQ(worstTerminalLink(allUp), (PeerReport{Reach::Up, at(7, 30, 7), {}})) << "up since the last came up";
    QList<TerminalReport> neverUp = report.terminals;
    // An invalid time stands for a link that has been down from the start, so it ranks before
    // 07:10. This link has a note, which follows the address and name after a colon.
    neverUp[0].link = {Reach::Down, QDateTime(), QStringLiteral("belum")};
    EXPECT_EQ(worstTerminalLink(neverUp).note, QStringLiteral("10.0.0.5 (Pintu Utara): belum"))
        << "down from the start is the longest";
    // With a single terminal the note stays "Connect fail", with no address put in front.
    EXPECT_EQ(worstTerminalLink({report.terminals[1]}), report.terminals[1].link) << "one terminal: its own link";

    QJsonObject before = QJsonDocument::fromJson(encodeStationReport(fullReport())).object();
    before.remove(QStringLiteral("terminals"));
    const StatusOr<StationReport> older = decodeStationReport(QJsonDocument(before).toJson());
    ASSERT_TRUE(older) << describeStatus(older.status()).toStdString();
    // The list is built from terminalLink: one entry with that link and with an empty address and
    // name.
    EXPECT_EQ(older->terminals, (QList<TerminalReport>{{{}, {}, fullReport().terminalLink}}));
}

TEST(StationStateFile, LongNotesAreCut) {
    StationReport report = fullReport();
    // Must stay longer than kMaxStationStateNoteChars, or nothing would be cut and the size check
    // below would fail.
    report.lastUpload.cause = QString(5000, u'x');
    const StatusOr<StationReport> decoded = decodeStationReport(encodeStationReport(report));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->lastUpload.cause.size(), kMaxStationStateNoteChars);
}

TEST(StationStateFile, WrittenOwnerOnlyAndReadBack) {
    QTemporaryDir dir;
    // The result has two layers: the status says whether reading failed, the optional inside
    // whether there was a report. A missing file is a good status with an empty optional, so
    // value() may be called here.
    EXPECT_FALSE(readStationReport(dir.path()).value()) << "no file yet: no report, and no error";

    StationReport report = fullReport();
    // An invalid time asks writeStationReport() to stamp the report itself.
    report.writtenAt = QDateTime();
    // Taken a millisecond early, so that a stamp from the same moment still counts as not before
    // it.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    ASSERT_TRUE(writeStationReport(dir.path(), report));
    const StatusOr<std::optional<StationReport>> read = readStationReport(dir.path());
    ASSERT_TRUE(read) << describeStatus(read.status()).toStdString();
    ASSERT_TRUE(read->has_value());
    EXPECT_GE((*read)->writtenAt, before) << "stamped when left invalid";
    EXPECT_EQ((*read)->lastUpload, report.lastUpload);

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fileIn(dir)).constData(), &info), 0);
    // The mask leaves only the permission bits; st_mode also holds the file type.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing else is left in the folder: the temporary file was renamed into place.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QString::fromLatin1(kStationStateFile)});
}

TEST(StationStateFile, ALinkInItsPlaceIsReplacedWhenWrittenAndRefusedWhenRead) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    {
        // The enclosing braces close the file, and so flush it, before it is read through the
        // link.
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The target holds a valid report, so only the link can be the reason for the refusal.
        file.write(encodeStationReport(fullReport()));
    }
    ASSERT_TRUE(QFile::link(target, fileIn(dir)));
    const StatusOr<std::optional<StationReport>> read = readStationReport(dir.path());
    ASSERT_FALSE(read);
    EXPECT_TRUE(describeStatus(read.status()).contains(fileIn(dir))) << describeStatus(read.status()).toStdString();
    EXPECT_TRUE(describeStatus(read.status()).contains(QStringLiteral("symlink")));

    // Kept for comparison after the write, which must not go through the link into this file.
    const QByteArray targetBefore = [&] {
        QFile file(target);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    StationReport report = fullReport();
    // Differs from the 4711 in the target, so the last check can tell the new report from the old
    // one.
    report.pid = 99;
    ASSERT_TRUE(writeStationReport(dir.path(), report));
    // Renaming onto a link replaces the link itself and does not follow it.
    EXPECT_FALSE(QFileInfo(fileIn(dir)).isSymLink());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), targetBefore) << "the link's target is left as it was";
    EXPECT_EQ(readStationReport(dir.path()).value()->pid, 99);
}

TEST(StationStateFile, RefusedFromAnotherOwnerTooLargeOrBroken) {
    QTemporaryDir dir;
    // Removing the old file first makes each call create a new one, so nothing such as owner or
    // mode carries over. The ASSERT leaves only the lambda, not the test.
    const auto writeRaw = [&dir](const QByteArray& bytes) {
        QFile::remove(fileIn(dir));
        QFile file(fileIn(dir));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // One byte over the limit. Blanks are no JSON either, so the text checked below matters: it
    // must be the size that is complained of, not the content.
    writeRaw(QByteArray(kMaxStationStateFileBytes + 1, ' '));
    EXPECT_TRUE(describeStatus(readStationReport(dir.path()).status()).contains(QStringLiteral("terlalu besar")));
    // Small enough to be read, but the object is never closed.
    writeRaw("{\"format\": 1");
    EXPECT_TRUE(describeStatus(readStationReport(dir.path()).status()).contains(QStringLiteral("rusak")));

    // Skipping returns from the test here, after the checks above have already run.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    writeRaw(encodeStationReport(fullReport()));
    // Root could open the file whoever owns it, and its content is a valid report, so the refusal
    // must come from looking at the owner.
    ASSERT_EQ(::chown(QFile::encodeName(fileIn(dir)).constData(), 65534, 65534), 0);
    const Status refused = readStationReport(dir.path()).status();
    EXPECT_TRUE(describeStatus(refused).contains(fileIn(dir))) << describeStatus(refused).toStdString();
    EXPECT_TRUE(describeStatus(refused).contains(QStringLiteral("uid 65534")));
}

TEST(StationStateFile, StaleWhenOldOrFromAnotherProcess) {
    StationReport report = fullReport();
    // Exactly as old as allowed, which still counts as fresh; one second more, as checked below,
    // is stale.
    const QDateTime now = report.writtenAt.addSecs(kStationStateStaleSeconds);
    EXPECT_FALSE(isStationReportStale(report, now, report.pid));
    EXPECT_FALSE(isStationReportStale(report, now, 0)) << "a lock file that names no PID is not held against it";
    EXPECT_TRUE(isStationReportStale(report, now.addSecs(1), report.pid));
    // The age is within the limit, but the report names 4711 and the process asked about is 4712.
    EXPECT_TRUE(isStationReportStale(report, now, report.pid + 1));
}

TEST(StationStateFile, StaleWhenStampedAheadOfTheReaderBeyondTheBound) {
    // A hung station whose clock ran ahead must not pass as fresh until its stamp is reached.
    StationReport report = fullReport();
    // The reader's clock is moved back from the stamp, which puts the stamp in its future. The
    // bound is the same as for age: exactly that far ahead is accepted, one second further is not.
    const QDateTime now = report.writtenAt;
    EXPECT_FALSE(isStationReportStale(report, now.addSecs(-kStationStateStaleSeconds), report.pid));
    EXPECT_TRUE(isStationReportStale(report, now.addSecs(-kStationStateStaleSeconds - 1), report.pid));
    // Compared with the real clock this time, against a stamp many years ahead.
    report.writtenAt = QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_TRUE(isStationReportStale(report, QDateTime::currentDateTimeUtc(), report.pid));
}

// A clock the test moves; each write is seen in the file's writtenAt.
class PublisherTest : public ::testing::Test {
protected:
    // Gives an invalid time both when there is no file and when reading fails, so a failed read
    // looks like nothing written.
    QDateTime written() {
        const StatusOr<std::optional<StationReport>> read = readStationReport(m_dir.path());
        return read && *read ? (*read)->writtenAt : QDateTime();
    }
    void advanceMs(qint64 ms) { m_clock.advance(std::chrono::milliseconds(ms)); }

    // The folder and the clock are declared before the publisher because members are initialised
    // in that order and it is built from both.
    QTemporaryDir m_dir;
    FakeClock m_clock{at(7, 0, 7)};
    StationReportPublisher m_publisher{m_dir.path(), m_clock};
};

TEST_F(PublisherTest, ChangesAreWrittenAtMostOnceASecondAndTheStateAgainAtEachHeartbeat) {
    StationReport report = fullReport();
    // With no state given yet tick() has nothing to do, and that counts as success.
    EXPECT_TRUE(m_publisher.tick());
    EXPECT_FALSE(written().isValid()) << "nothing given, nothing written";

    ASSERT_TRUE(m_publisher.update(report));
    // The publisher puts its own clock's time on the report: 07:00:05.250, not the 07:05:05.250
    // that fullReport() carries.
    EXPECT_EQ(written(), m_clock.now()) << "the first state at once";

    // A burst: the second change within the second waits for the tick after it.
    const QDateTime first = m_clock.now();
    advanceMs(300);
    report.lastPunchAt = m_clock.now();
    // Returns true although nothing is written yet: holding a change back is no failure, and
    // hasPendingChange() tells the difference.
    ASSERT_TRUE(m_publisher.update(report));
    EXPECT_TRUE(m_publisher.hasPendingChange());
    EXPECT_EQ(written(), first);
    // 600 ms after the first write, still within the second.
    advanceMs(300);
    ASSERT_TRUE(m_publisher.tick());
    EXPECT_EQ(written(), first);
    // Now exactly 1000 ms after the first write, so the change held back is due.
    advanceMs(400);
    ASSERT_TRUE(m_publisher.tick());
    EXPECT_EQ(written(), m_clock.now());
    // The state written is the one given at 300 ms, though its stamp is that of the tick.
    EXPECT_EQ(readStationReport(m_dir.path()).value()->lastPunchAt, report.lastPunchAt);
    EXPECT_FALSE(m_publisher.hasPendingChange());

    // The same state again is no change; written again once the heartbeat is due.
    const QDateTime second = m_clock.now();
    // Five seconds would be enough for a change to be written; an equal state must neither be
    // written nor put off the heartbeat.
    advanceMs(5000);
    ASSERT_TRUE(m_publisher.update(report));
    ASSERT_TRUE(m_publisher.tick());
    EXPECT_EQ(written(), second);
    // Together with the 5000 ms above this is exactly one heartbeat since the last write.
    advanceMs(kStationStateHeartbeatSeconds * 1000 - 5000);
    ASSERT_TRUE(m_publisher.tick());
    EXPECT_EQ(written(), m_clock.now());

    // A clock set back does not hold the next change until it has caught up.
    m_clock.setWallTime(m_clock.now().addSecs(-3600));
    report.terminalLink = {Reach::Up, m_clock.now(), QString()};
    ASSERT_TRUE(m_publisher.update(report));
    EXPECT_EQ(written(), m_clock.now());
}

TEST_F(PublisherTest, AFailedWriteIsTriedAgain) {
    const QString folder = m_dir.filePath(QStringLiteral("gone"));
    // A publisher of its own, on a folder that does not exist yet, sharing the fixture's clock.
    StationReportPublisher publisher(folder, m_clock);
    EXPECT_FALSE(publisher.update(fullReport())) << "no such folder";
    // The state must stay pending after the failure, since the tick below has to write it without
    // another update().
    EXPECT_TRUE(publisher.hasPendingChange());
    ASSERT_TRUE(QDir().mkpath(folder));
    // Moves past the minimum interval, so that the tick is free to write again.
    advanceMs(kStationStateMinIntervalMs);
    EXPECT_TRUE(publisher.tick());
    EXPECT_TRUE(readStationReport(folder).value().has_value());
}

}  // namespace
}  // namespace station
