#include "attendance_upload.h"

#include "attendance_record.h"
#include "codec.h"
#include "curl_transport.h"
#include "db_probe.h"
#include "fake_transport.h"
#include "loopback.h"
#include "recording_log.h"
#include "silent_listener.h"
#include "store.h"
#include "temp_station.h"
#include "upload_ticks.h"
#include "wire_listener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

namespace station {
namespace {

using testing::FakeTransport;

const QString kUpload = QString::fromLatin1(kUploadPath);
const QString kRefused = QStringLiteral(
    "Server tidak menerima presensi (%1). Presensi tetap tersimpan di stasiun dan akan dikirim lagi sampai diterima.");
// A refused password holds until someone changes it: the line says so, and whom to ask.
const QString kPasswordRefused = QStringLiteral(
    "Server tidak menerima presensi (%1). Presensi tetap tersimpan di stasiun, tetapi server tidak akan menerimanya "
    "sebelum nama pengguna dan sandi stasiun diperbaiki: hubungi petugas TI.");
const QString kAcceptedAgain = QStringLiteral("Server menerima presensi lagi, pengiriman presensi berjalan.");

// Lines as gtest can print them.
std::vector<std::string> texts(const QStringList& lines) {
    std::vector<std::string> result;
    for (const QString& text : lines) {
        result.push_back(text.toStdString());
    }
    return result;
}
std::vector<std::string> texts(const testing::RecordingLog& log) {
    return texts(log.texts());
}

Punch punch(const QString& enroll, int minute) {
    return {enroll, {2026, 3, 7, 8, minute, 9}, "U1"};
}

// A fake transport that can also act on the station while a request is in flight, and answer by the request.
struct HookedTransport : FakeTransport {
    std::function<void(int requestNumber)> onSend;
    std::function<std::optional<HttpReply>(const HttpRequest&)> answerFor;  // none: the script's answer
    StatusOr<HttpReply> send(const HttpRequest& request) override {
        if (onSend) {
            onSend(static_cast<int>(requests.size()) + 1);
        }
        if (answerFor) {
            if (std::optional<HttpReply> answer = answerFor(request)) {
                requests.append(request);
                return *answer;
            }
        }
        return FakeTransport::send(request);
    }
};

class AttendanceUploadTest : public ::testing::Test {
protected:
    qint64 store(const Punch& record) { return storeRaw(buildRealtimePunch(record)->data); }
    qint64 storeRaw(const QString& data) {
        auto opened = Store::openStore(station.folder());
        EXPECT_TRUE(opened.isOk());
        EXPECT_TRUE((*opened)->insertPunch({QStringLiteral("2026-3-7"), data}).isOk());
        return *(*opened)->lastRowId();
    }
    QList<qint64> pendingIds() const {
        QList<qint64> ids;
        const QMap<qint64, int> jml = testing::jmlById(station.folder());
        for (auto it = jml.begin(); it != jml.end(); ++it) {
            if (it.value() == 0) {
                ids.append(it.key());
            }
        }
        return ids;
    }
    // The data field of each upload so far, in order.
    QStringList sentData() const {
        QStringList data;
        for (const HttpRequest& r : transport.requests) {
            data.append(QString::fromUtf8(r.body.mid(r.body.indexOf("&data=") + 6)));
        }
        return data;
    }
    void removeStore() { ASSERT_TRUE(QFile::remove(station.filePath(QString::fromLatin1(kStoreFile)))); }

    testing::TempStation station;
    Settings settings{QStringLiteral("U1"), QStringLiteral("server.test"), QStringLiteral("127.0.0.1")};
    ServerCredentials credentials{QStringLiteral("stasiun"), QStringLiteral("sandi")};
    HookedTransport transport;
    ServerClient client{transport, settings, credentials};
    testing::RecordingLog log;
    testing::UploadTicks upload{station.folder(), client, log};
};

// Pins the wire format. The date and time are zero-padded (minute 5 becomes 08:05:09), and `data`
// carries the readable record, not the encoded text kept in the database.
TEST_F(AttendanceUploadTest, EachPendingRowIsOnePostOfItsRecord) {
    const qint64 id = store(punch(QStringLiteral("123"), 5));
    transport.always(kUpload, FakeTransport::reply("true"));
    upload.uploadPending();
    ASSERT_EQ(transport.requests.size(), 1);
    const HttpRequest& request = transport.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "http://server.test/ravo-api/index.php/FP_fingerprint");
    EXPECT_EQ(request.body,
              "SatuanOrganisasiID=U1&finger_id=123&tanggal=2026-03-07&jam=08:05:09&"
              "data=123|2026-03-07|08:05:09|U1");
    EXPECT_EQ(testing::jmlById(station.folder()).value(id), 1);
    // Marked, it is never sent again.
    upload.uploadPending();
    EXPECT_EQ(transport.requests.size(), 1);
    EXPECT_TRUE(log.lines.isEmpty());
}

// A reply counts as acceptance when its trimmed body has four characters and its status is a
// success. ` wxyz ` is six characters long but trims to four, and 201 serves as well as 200. The
// first tick uses four replies and carries on past the refused second row; the next tick uses the
// two `done` replies for rows two and four.
TEST_F(AttendanceUploadTest, RowNotAcceptedStaysPendingAndGoesAgainNextTick) {
    const qint64 first = store(punch("1", 1));
    const qint64 second = store(punch("2", 2));
    const qint64 third = store(punch("3", 3));
    const qint64 fourth = store(punch("4", 4));
    // Four, six and four characters; then a four-character page with an error status, which is no acceptance.
    transport.queue(kUpload,
                    {FakeTransport::reply("abcd"), FakeTransport::reply("abcdef"), FakeTransport::reply(" wxyz ", 201),
                     FakeTransport::reply("true", 503), FakeTransport::reply("done"), FakeTransport::reply("done")});
    upload.uploadPending();
    EXPECT_EQ(testing::jmlById(station.folder()),
              (QMap<qint64, int>{{first, 1}, {second, 0}, {third, 1}, {fourth, 0}}));
    upload.uploadPending();
    EXPECT_EQ(sentData(),
              (QStringList{"1|2026-03-07|08:01:09|U1", "2|2026-03-07|08:02:09|U1", "3|2026-03-07|08:03:09|U1",
                           "4|2026-03-07|08:04:09|U1", "2|2026-03-07|08:02:09|U1", "4|2026-03-07|08:04:09|U1"}));
    EXPECT_TRUE(pendingIds().isEmpty());
    // The refusals were told once, with the first one's reply, and so was the end of them.
    EXPECT_EQ(texts(log), texts((QStringList{kRefused.arg(QStringLiteral("jawaban \"abcdef\"")), kAcceptedAgain})));
}

TEST_F(AttendanceUploadTest, RefusalIsReportedOnceWithItsCauseAndOnceWhenPunchesAreAcceptedAgain) {
    const std::pair<HttpReply, const char*> refusals[] = {
        {{401, "Unauthorized", {}}, "HTTP 401, nama pengguna atau sandi server ditolak"},
        {{500, "fail", {}}, "HTTP 500, jawaban \"fail\""},
        {{200, "false", {}}, "jawaban \"false\""},
        // A proxy's or captive portal's redirect: four characters, but the punch never reached the server.
        {{302, "Gone", {}}, "HTTP 302, jawaban \"Gone\""},
        {{200, "  ", {}}, "jawaban kosong"},
        {{200, "<html>\r\n<head><title>Login hotspot kantor</title></head>", {}},
         "jawaban \"<html>\\r\\n<head><title>Login hotspot kanto\""},
    };
    for (const auto& [reply, cause] : refusals) {
        SCOPED_TRACE(cause);
        const QString refusedLine = (reply.status == 401 ? kPasswordRefused : kRefused).arg(QString::fromUtf8(cause));
        store(punch("1", 1));
        store(punch("2", 2));
        testing::RecordingLog caseLog;
        testing::UploadTicks caseUpload(station.folder(), client, caseLog);
        transport.always(kUpload, reply);
        for (int tick = 0; tick < 3; ++tick) {
            caseUpload.uploadPending();
        }
        EXPECT_EQ(pendingIds().size(), 2);
        EXPECT_EQ(texts(caseLog), texts(QStringList{refusedLine}));
        EXPECT_TRUE(caseLog.lines.value(0).moveCaretToEnd);

        transport.always(kUpload, FakeTransport::reply("true"));
        caseUpload.uploadPending();
        caseUpload.uploadPending();
        EXPECT_TRUE(pendingIds().isEmpty());
        EXPECT_EQ(texts(caseLog), texts((QStringList{refusedLine, kAcceptedAgain})));
    }
}

TEST_F(AttendanceUploadTest, PunchesRefusedAmongAcceptedOnesAreReportedOnceUntilNoneIsRefused) {
    const qint64 refusedRow = store(punch("1", 1));
    store(punch("2", 2));
    // The server refuses the first punch whenever it comes (less often, with its back-off) and takes every other.
    bool refusing = true;
    transport.answerFor = [&](const HttpRequest& request) {
        return HttpReply{200, refusing && request.body.contains("finger_id=1&") ? "false" : "true", {}};
    };
    upload.uploadPending();
    for (int tick = 0; tick < 3; ++tick) {
        store(punch("3", tick));
        upload.uploadPending();
    }
    EXPECT_EQ(pendingIds(), QList<qint64>{refusedRow});
    EXPECT_EQ(texts(log), texts(QStringList{kRefused.arg(QStringLiteral("jawaban \"false\""))}));
    refusing = false;
    upload.clock.advance(DeliveryPolicy::kRowMaxStep);  // its back-off is over
    upload.uploadPending();
    EXPECT_TRUE(pendingIds().isEmpty());
    EXPECT_EQ(texts(log), texts((QStringList{kRefused.arg(QStringLiteral("jawaban \"false\"")), kAcceptedAgain})));
}

// One row over seven ticks. Tick 1 reports no reply and tick 3 the refusal; ticks 2 and 4 repeat
// them silently. Tick 5 reports no reply again, since the answers in between had ended that
// trouble. Tick 6 is silent because nothing has been accepted since the refusal was told, and tick
// 7 ends it.
TEST_F(AttendanceUploadTest, RefusalAndNoReplyAreEachReportedOnceSideBySide) {
    store(punch("1", 1));
    transport.queue(kUpload,
                    {FakeTransport::noReply(), FakeTransport::noReply(), FakeTransport::reply("x", 500),
                     FakeTransport::reply("x", 500), FakeTransport::noReply(), FakeTransport::reply("x", 500)});
    transport.always(kUpload, FakeTransport::reply("true"));
    for (int tick = 0; tick < 7; ++tick) {
        upload.uploadPending();
    }
    // A server that answers again only to refuse is not said to work again: the refusal alone is told.
    const QStringList texts = log.texts();
    // ASSERT, since the lines below index four entries.
    ASSERT_EQ(texts.size(), 4) << texts.join(u'\n').toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Pengiriman presensi ke server gagal")));
    EXPECT_EQ(texts[1], kRefused.arg(QStringLiteral("HTTP 500, jawaban \"x\"")));
    EXPECT_TRUE(texts[2].startsWith(QStringLiteral("Pengiriman presensi ke server gagal")));
    EXPECT_EQ(texts[3], kAcceptedAgain);
    // The troubles are marked for the service log's warnings, their end is not.
    QList<bool> trouble;
    for (const testing::RecordingLog::Line& line : log.lines) {
        trouble.append(line.trouble);
    }
    EXPECT_EQ(trouble, (QList<bool>{true, true, true, false}));
    EXPECT_TRUE(pendingIds().isEmpty());
}

// The server refuses one employee's punch alone: the run goes past it, every other punch is taken at once, and the
// refused one is named by who and when, with the server's words, while it waits its own back-off.
TEST_F(AttendanceUploadTest, OneRefusedRowHoldsBackNoOtherAndIsNamedWithTheServersWords) {
    for (int i = 1; i <= 6; ++i) {
        store(punch(QString::number(i), i));
    }
    const QByteArray notFound = R"({"status":false,"message":"pegawai tidak ditemukan"})";
    transport.answerFor = [&](const HttpRequest& request) {
        return request.body.contains("finger_id=3&") ? HttpReply{404, notFound, {}} : HttpReply{200, "true", {}};
    };
    const UploadRunResult first = upload.uploadPending();
    EXPECT_EQ(transport.requests.size(), 6);
    EXPECT_EQ(pendingIds(), QList<qint64>{3});
    EXPECT_EQ(first.accepted, 5);
    EXPECT_EQ(first.refusedRowCount, 1);
    ASSERT_EQ(first.refusedRows.size(), 1);
    EXPECT_EQ(first.refusedRows[0].enrollNumber, QStringLiteral("3"));
    EXPECT_EQ(first.refusedRows[0].dateText, QStringLiteral("2026-03-07"));
    EXPECT_EQ(first.refusedRows[0].timeText, QStringLiteral("08:03:09"));
    EXPECT_EQ(first.refusedRows[0].lastReply.httpStatus, 404);
    EXPECT_EQ(first.refusedRows[0].lastReply.replyStart, QString::fromUtf8(notFound).left(UploadReply::kStartLength));
    EXPECT_TRUE(first.ended == Delivery::Accepted) << "a row's refusal ends no run";

    // Punches made after it reach the server at the next tick, whatever the refused row does.
    for (int i = 7; i <= 11; ++i) {
        store(punch(QString::number(i), i));
    }
    upload.uploadPending();
    upload.uploadPending();
    upload.uploadPending();
    EXPECT_EQ(pendingIds(), QList<qint64>{3});
    // Three ticks, but its back-off of 15 s, then 30 s, then 60 s let it go twice more.
    EXPECT_EQ(sentData().filter(QStringLiteral("3|2026")).size(), 3);
}

// A run that ends early (here at a 503) is followed by one that starts after the last row it tried and comes round
// to it, so that no row holds the others back.
TEST_F(AttendanceUploadTest, ARunThatEndsEarlyIsFollowedByOneStartingAfterItsLastRow) {
    for (int i = 1; i <= 5; ++i) {
        store(punch(QString::number(i), i));
    }
    transport.queue(kUpload, {FakeTransport::reply("true"), FakeTransport::reply("down", 503)});
    transport.always(kUpload, FakeTransport::reply("true"));
    upload.uploadPending();
    upload.uploadPending();
    QStringList enrolls;
    for (const QString& data : sentData()) {
        enrolls.append(data.section(u'|', 0, 0));
    }
    EXPECT_EQ(enrolls, (QStringList{"1", "2", "3", "4", "5", "2"}));
    EXPECT_TRUE(pendingIds().isEmpty());
}

// A server that takes each punch in and then cuts the connection: each run gives one row one request and the next
// run goes on with the next row; the one whose reply was lost waits a step, so the server is not sent the same
// punch again and again while the others never go.
TEST_F(AttendanceUploadTest, ALostReplyMovesTheNextRunOnToTheNextRow) {
    for (int i = 1; i <= 3; ++i) {
        store(punch(QString::number(i), i));
    }
    transport.answerFor = [&](const HttpRequest&) -> std::optional<HttpReply> { return std::nullopt; };
    transport.always(kUpload, FakeTransport::noReply());
    for (int tick = 0; tick < 3; ++tick) {
        upload.uploadPending();
    }
    QStringList enrolls;
    for (const QString& data : sentData()) {
        enrolls.append(data.section(u'|', 0, 0));
    }
    EXPECT_EQ(enrolls, (QStringList{"1", "2", "3"}));
}

// A stored punch starts a run for the rows never sent; what was sent and refused is the tick's to walk.
TEST_F(AttendanceUploadTest, AFreshRunSendsOnlyTheRowsNeverSent) {
    const qint64 refusedRow = store(punch("1", 1));
    transport.queue(kUpload, {FakeTransport::reply("false")});
    transport.always(kUpload, FakeTransport::reply("true"));
    upload.uploadPending();
    const qint64 fresh = store(punch("2", 2));
    const UploadRunResult result = upload.run.runUpload(DeliveryPolicy::RunKind::Fresh);
    EXPECT_EQ(result.accepted, 1);
    EXPECT_EQ(pendingIds(), QList<qint64>{refusedRow});
    EXPECT_EQ(testing::jmlById(station.folder()).value(fresh), 1);
    EXPECT_EQ(transport.requests.size(), 2);
}

// Two identical punches are two rows. Marking by content instead of by id would mark the second
// one too, although its two-character reply is a refusal.
TEST_F(AttendanceUploadTest, RowsWithTheSameDataAreEachSentAndMarkedByTheirOwnId) {
    const qint64 first = store(punch("7", 1));
    const qint64 second = store(punch("7", 1));
    transport.queue(kUpload, {FakeTransport::reply("true"), FakeTransport::reply("no")});
    upload.uploadPending();
    EXPECT_EQ(transport.requests.size(), 2);
    EXPECT_EQ(transport.requests[0].body, transport.requests[1].body);
    EXPECT_EQ(testing::jmlById(station.folder()), (QMap<qint64, int>{{first, 1}, {second, 0}}));
}

TEST_F(AttendanceUploadTest, TickSendsWhatWasPendingAtItsStartInIdOrderAcrossPages) {
    // Two full pages and a partial third, so both page boundaries and a short last page are
    // covered.
    const int rows = AttendanceUpload::kPageSize * 2 + 3;
    {
        auto opened = Store::openStore(station.folder());
        ASSERT_TRUE((*opened)->beginTransaction().isOk());
        // `i % 60` keeps the minute valid however large the page size is.
        for (int i = 0; i < rows; ++i) {
            ASSERT_TRUE((*opened)->insertPunch(*buildRealtimePunch(punch(QString::number(i), i % 60))).isOk());
        }
        ASSERT_TRUE((*opened)->commitTransaction().isOk());
    }
    // A punch captured while the tick runs waits for the next tick.
    transport.onSend = [&](int number) {
        if (number == 1) {
            store(punch(QStringLiteral("late"), 0));
        }
    };
    transport.always(kUpload, FakeTransport::reply("true"));
    upload.uploadPending();
    ASSERT_EQ(transport.requests.size(), rows);
    for (int i = 0; i < rows; ++i) {
        // The separator is part of the match, so row 1 is not satisfied by data that starts with
        // 10.
        EXPECT_TRUE(sentData()[i].startsWith(QString::number(i) + u'|')) << i;
    }
    // Ids start at 1 in a fresh store, so the late punch, inserted after `rows` others, has the id
    // `rows + 1`.
    EXPECT_EQ(pendingIds(), QList<qint64>{rows + 1});
    upload.uploadPending();
    EXPECT_EQ(transport.requests.size(), rows + 1);
    EXPECT_TRUE(pendingIds().isEmpty());
}

// Four ticks over three pending rows make 4 requests, not 12, because the first missing reply ends
// the tick.
TEST_F(AttendanceUploadTest, NoReplyEndsTheTickAndIsReportedOnceUntilItRecovers) {
    store(punch("1", 1));
    store(punch("2", 2));
    store(punch("3", 3));
    transport.always(kUpload, FakeTransport::noReply());
    for (int tick = 0; tick < 4; ++tick) {
        upload.uploadPending();
    }
    // One request per tick: the rows after the first do not wait for time-outs of their own.
    EXPECT_EQ(transport.requests.size(), 4);
    EXPECT_EQ(pendingIds().size(), 3);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].text.contains(QStringLiteral("tetap tersimpan di stasiun dan akan dikirim nanti")));
    EXPECT_TRUE(log.lines[0].moveCaretToEnd);

    transport.always(kUpload, FakeTransport::reply("true"));
    upload.uploadPending();
    upload.uploadPending();
    EXPECT_TRUE(pendingIds().isEmpty());
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[1].text, QStringLiteral("Server menjawab lagi, pengiriman presensi berjalan."));
}

// Recovery is tied to an answer from the server. The second tick finds no pending row and sends
// nothing, so the trouble must stay open without a recovery line.
TEST_F(AttendanceUploadTest, RecoveryNeedsAReplyNotJustAnEmptyBacklog) {
    store(punch("1", 1));
    transport.queue(kUpload, {FakeTransport::noReply()});
    upload.uploadPending();
    ASSERT_EQ(log.lines.size(), 1);
    // The row goes elsewhere (say, marked by hand): ticks with nothing to send prove nothing about the server.
    testing::execSql(station.folder(), QStringLiteral("UPDATE tbvokt SET jml = 1"));
    upload.uploadPending();
    EXPECT_EQ(log.lines.size(), 1);
}

TEST_F(AttendanceUploadTest, UnreadableRowStaysPendingIsReportedOnceByIdAndDoesNotStopTheOthers) {
    const qint64 before = store(punch("1", 1));
    const qint64 undecodable = storeRaw(QStringLiteral("\u00ff\u00fe secret-looking"));  // shifts past 255
    // Decodes properly but has two pieces where a record has four, so it fails at a later step
    // than the row above.
    const qint64 tooFewPieces = storeRaw(*shiftEncode(QStringLiteral("7|2026-03-07")));
    // An enroll number from the terminal that carries a whole record of its own: stored as it came, never sent as
    // the unit, date and time it names.
    const qint64 forged = store(punch(QStringLiteral("25|2019-01-01|07:00:00|OTHER-UNIT"), 3));
    const qint64 after = store(punch("2", 2));
    transport.always(kUpload, FakeTransport::reply("true"));
    upload.uploadPending();
    upload.uploadPending();
    EXPECT_EQ(sentData(), (QStringList{"1|2026-03-07|08:01:09|U1", "2|2026-03-07|08:02:09|U1"}));
    EXPECT_EQ(pendingIds(), (QList<qint64>{undecodable, tooFewPieces, forged}));
    ASSERT_EQ(log.lines.size(), 3);
    // The space after the number keeps id 2 from matching a line about row 20.
    EXPECT_TRUE(log.lines[0].text.contains(QStringLiteral("baris %1 ").arg(undecodable)));
    EXPECT_TRUE(log.lines[1].text.contains(QStringLiteral("baris %1 ").arg(tooFewPieces)));
    EXPECT_TRUE(log.lines[2].text.contains(QStringLiteral("baris %1 ").arg(forged)));
    for (const auto& line : log.lines) {
        // The log names a bad row by its id alone; none of its content may appear there.
        EXPECT_FALSE(line.text.contains(QStringLiteral("secret"))) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains(QStringLiteral("2026"))) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains(QStringLiteral("OTHER-UNIT"))) << line.text.toStdString();
    }
    EXPECT_EQ(testing::jmlById(station.folder()).value(before), 1);
    EXPECT_EQ(testing::jmlById(station.folder()).value(after), 1);
}

TEST_F(AttendanceUploadTest, MissingStoreIsReportedOnceAndNothingIsSent) {
    store(punch("1", 1));
    const QString path = station.filePath(QString::fromLatin1(kStoreFile));
    ASSERT_TRUE(QFile::rename(path, path + ".away"));
    transport.always(kUpload, FakeTransport::reply("true"));
    for (int tick = 0; tick < 3; ++tick) {
        upload.uploadPending();
    }
    EXPECT_TRUE(transport.requests.isEmpty());
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].text.startsWith(QStringLiteral("Database presensi tidak dapat dipakai")));

    // QFile::rename fails when the target exists, so this also proves that the ticks did not
    // create an empty database in place of the missing one.
    ASSERT_TRUE(QFile::rename(path + ".away", path));
    upload.uploadPending();
    EXPECT_EQ(transport.requests.size(), 1);
    EXPECT_TRUE(pendingIds().isEmpty());
    ASSERT_EQ(log.lines.size(), 2);
    EXPECT_EQ(log.lines[1].text, QStringLiteral("Database presensi dapat dipakai lagi, pengiriman presensi berjalan."));
}

TEST_F(AttendanceUploadTest, FailingMarkEndsTheTickKeepsTheRowPendingAndIsReportedOnce) {
    const qint64 first = store(punch("1", 1));
    const qint64 second = store(punch("2", 2));
    // The trigger lives in the database file and so applies to the upload's own connection. It
    // fails updates only: pending rows can still be read, and the punch is sent before its mark
    // fails.
    testing::execSql(station.folder(), QStringLiteral("CREATE TRIGGER refuse_mark BEFORE UPDATE ON tbvokt "
                                                      "BEGIN SELECT RAISE(ABORT, 'disk penuh'); END"));
    transport.always(kUpload, FakeTransport::reply("true"));
    upload.uploadPending();
    upload.uploadPending();
    // The first row went once: the server has it, so its mark is tried again before anything else is sent, and
    // the second waits behind it.
    EXPECT_EQ(sentData(), (QStringList{"1|2026-03-07|08:01:09|U1"}));
    EXPECT_EQ(pendingIds(), (QList<qint64>{first, second}));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].text.contains(QStringLiteral("disk penuh")));

    testing::execSql(station.folder(), QStringLiteral("DROP TRIGGER refuse_mark"));
    // This tick first marks row one without sending it again, then sends and marks row two, which
    // is why each record appears once in the list below.
    upload.uploadPending();
    EXPECT_TRUE(pendingIds().isEmpty());
    EXPECT_EQ(sentData(), (QStringList{"1|2026-03-07|08:01:09|U1", "2|2026-03-07|08:02:09|U1"}));
    EXPECT_EQ(log.lines.size(), 2);
}

// Through the real transport: a server that is down or hangs ends the tick within the bound, every time, and
// the operator hears of it once; when it answers again, everything goes.
TEST(AttendanceUploadOverTheWire, DeadAndSilentServersEndTheTickWithinTheBound) {
    testing::TempStation station;
    {
        auto opened = Store::openStore(station.folder());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE((*opened)->insertPunch(*buildRealtimePunch(punch(QString::number(i), i))).isOk());
        }
    }
    testing::SilentListener silent;
    const QString deadAddress = testing::uniqueLoopbackAddress();
    // A port with no listener, so the connection fails, while the silent listener leaves the
    // request to run into its time-out. The two kinds of failure alternate below.
    const QString dead = deadAddress + u':' + QString::number(testing::freePort(deadAddress));
    Settings settings{QStringLiteral("U1"), dead, QString()};
    const ServerCredentials credentials{QStringLiteral("stasiun"), QStringLiteral("sandi")};
    CurlLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(200);
    limits.requestTimeout = std::chrono::milliseconds(400);
    CurlTransport transport(limits);
    ServerClient client(transport, settings, credentials);
    testing::RecordingLog log;
    testing::UploadTicks upload(station.folder(), client, log);

    for (const QString& host : {dead, silent.hostPort(), dead, silent.hostPort()}) {
        // Changes the settings the client was built with; the test relies on the client using the
        // current host at each tick.
        settings.serverHost = host;
        QElapsedTimer timer;
        timer.start();
        upload.uploadPending();
        // The request time-out of 400 ms plus 400 ms of slack. With three rows pending, a time-out
        // for each would take about 1200 ms and fail here.
        EXPECT_LT(timer.elapsed(), 400 + 400) << host.toStdString();
    }
    EXPECT_EQ(testing::jmlById(station.folder()), (QMap<qint64, int>{{1, 0}, {2, 0}, {3, 0}}));
    // A failed connection and a time-out count as the same trouble, so switching between them does
    // not log a second line.
    EXPECT_EQ(log.lines.size(), 1);

    testing::WireListener listener;
    settings.serverHost = listener.hostPort();
    upload.uploadPending();
    // The second tick must add no request: three rows, three requests.
    upload.uploadPending();
    EXPECT_EQ(listener.requests().size(), 3);
    EXPECT_EQ(testing::jmlById(station.folder()), (QMap<qint64, int>{{1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(log.lines.size(), 2);
}

}  // namespace
}  // namespace station
