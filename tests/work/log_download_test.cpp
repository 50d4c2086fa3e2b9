#include "log_download.h"

#include "attendance_record.h"
#include "codec.h"
#include "db_probe.h"
#include "fake_terminal.h"
#include "linked_terminal.h"
#include "model_terminal.h"
#include "recording_log.h"
#include "recording_progress.h"
#include "scripted_prompt.h"
#include "sim_terminal.h"
#include "store.h"
#include "temp_station.h"
#include "terminal_factory.h"

#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::FakeTerminal;
using testing::LinkedTerminal;
using testing::ModelTerminal;
using testing::RecordingLog;
using testing::RecordingProgress;
using testing::ScriptedPrompt;
using testing::TempStation;

// The 11 texts belong to the plain download and the 12 texts to the download that clears, which
// asks two questions. They are compared exactly, trailing spaces included.
const QString kAsk11 = QStringLiteral("Ambil data dari Mesin FP?");
const QString kDone11 = QStringLiteral("Data presensi sudah diambil ");
const QString kAsk12a = QStringLiteral("Hapus data di Mesin FP?");
const QString kAsk12b =
    QStringLiteral("Pastikan Data Presensi Semua Pegawai sudah masuk di Server....Anda Yakin Akan Menghapus?? ");
const QString kDone12 = QStringLiteral("Data sudah DIHAPUS ");

// An entry in December 2026, at 07:30 unless the test says otherwise. Only the enroll number and
// the time vary, so two entries with the same arguments are duplicates.
AttendanceLogEntry entry(const QString& enroll, int day, int hour = 7, int minute = 30) {
    return AttendanceLogEntry{enroll, 1, 0, {2026, 12, day, hour, minute, 0}, 0};
}
// Takes the bytes as Latin-1. An enroll number with characters beyond that must come in as a
// QString.
AttendanceLogEntry entry(const char* enroll, int day, int hour = 7, int minute = 30) {
    return entry(QString::fromLatin1(enroll), day, hour, minute);
}

QStringList query(const TempStation& station, const char* sql) {
    return testing::querySql(station.folder(), sql);
}

// The rows of tbvokt as tanggal|record text|jml, in ID order.
QStringList storedRecords(const TempStation& station) {
    QStringList result;
    for (const QString& row : query(station, "SELECT tanggal, data, jml FROM tbvokt ORDER BY ID")) {
        // The record text may contain the separator itself. So the last and first columns are
        // taken off and what remains is joined again before decoding, which gives rows such as
        // "2026-12-03|103|2026-12-03|07:30:00|U1|0". Keeping empty parts stops an empty column
        // from shifting the others.
        QStringList columns = row.split(u'|', Qt::KeepEmptyParts);
        const QString jml = columns.takeLast();
        const QString tanggal = columns.takeFirst();
        result.append(tanggal + u'|' + *shiftDecode(columns.join(u'|')) + u'|' + jml);
    }
    return result;
}

void insert(const TempStation& station, const StoredPunch& punch) {
    auto store = Store::openStore(station.folder());
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->insertPunch(punch));
}

// One operator's download over a link to its end: whether it did the work in full. Nothing started (a No) is false.
template <typename Terminal>
bool runDownload(const QString& folder, const Settings& settings, LinkedTerminal<Terminal>& linked,
                 ScriptedPrompt& prompt, RecordingProgress& progress, RecordingLog& log, bool clearing) {
    LogAccess access(linked.link);
    LogDownload download(folder, settings, access, prompt, progress, log);
    std::optional<bool> done;
    QObject::connect(&download, &LogDownload::finished, [&done](bool inFull) { done = inFull; });
    if (clearing) {
        download.downloadAndClearLog();
    } else {
        download.downloadLog();
    }
    if (!done && !download.isRunning()) {
        return false;
    }
    EXPECT_TRUE(testing::spinUntil([&done] { return done.has_value(); }, std::chrono::seconds(30)));
    return done.value_or(false);
}

// A station folder with its own database, and a link to a fake terminal. The rows, the log and the
// terminal's calls last for the whole test, so a second download in a test meets what the first
// one left.
class LogDownloadTest : public ::testing::Test {
protected:
    FakeTerminal& terminal() { return linked.terminal(); }
    bool downloadLog(ScriptedPrompt& prompt) {
        return runDownload(station.folder(), settings, linked, prompt, progress, log, false);
    }
    bool downloadAndClearLog(ScriptedPrompt& prompt) {
        return runDownload(station.folder(), settings, linked, prompt, progress, log, true);
    }

    TempStation station{{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")}};
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    LinkedTerminal<FakeTerminal> linked;
    RecordingProgress progress;
    RecordingLog log;
};

TEST_F(LogDownloadTest, StoresEachNewEntryOnceWithAPaddedTanggal) {
    // Already stored: a live capture of 101's punch (unpadded tanggal, same stored form), and 102's row with extra
    // spaces around its stored form. 103's punch was stored under another unit id, so it is a different punch.
    insert(station, *buildRealtimePunch({QStringLiteral("101"), {2026, 12, 1, 7, 30, 0}, QStringLiteral("U1")}));
    insert(
        station,
        {QStringLiteral("2026-12-2"),
         QStringLiteral("  ") +
             buildDownloadPunch({QStringLiteral("102"), {2026, 12, 2, 7, 30, 0}, QStringLiteral("U1")})->data + u' '});
    insert(station, *buildDownloadPunch({QStringLiteral("103"), {2026, 12, 3, 7, 30, 0}, QStringLiteral("OLD")}));
    query(station, "INSERT INTO tmptableku (data) VALUES ('x')");

    terminal().log = {entry("101", 1), entry("102", 2), entry("103", 3),
                      entry("104", 4), entry("104", 4), entry("105", 5, 16, 5)};
    ScriptedPrompt prompt({true});
    EXPECT_TRUE(downloadLog(prompt));

    EXPECT_EQ(storedRecords(station).mid(3),
              QStringList({"2026-12-03|103|2026-12-03|07:30:00|U1|0", "2026-12-04|104|2026-12-04|07:30:00|U1|0",
                           "2026-12-05|105|2026-12-05|16:05:00|U1|0"}));
    EXPECT_EQ(query(station, "SELECT count(*) FROM tmptableku"), QStringList({"0"}));
    EXPECT_EQ(prompt.shown, QList({ScriptedPrompt::question(kAsk11), ScriptedPrompt::message(kDone11)}));
    EXPECT_EQ(log.focusCount, 1);
    // The box keeps its words; the counts follow it in the activity log.
    EXPECT_EQ(
        log.texts(),
        QStringList{QStringLiteral("Ambil Presensi Mesin FP: 6 presensi dibaca dari Mesin FP, 3 baru disimpan.")});
    EXPECT_EQ(terminal().count(FakeTerminal::Op::ClearLog), 0);
    EXPECT_EQ(terminal().callsOf(FakeTerminal::Op::LoadLog).first().args, QList({1}));

    // A second download finds everything stored.
    ScriptedPrompt again({true});
    downloadLog(again);
    EXPECT_EQ(storedRecords(station).size(), 6);
    EXPECT_EQ(log.texts().last(),
              QStringLiteral("Ambil Presensi Mesin FP: 6 presensi dibaca dari Mesin FP, 0 baru disimpan."));
}

// An empty log is a complete download and not a failure, so it ends with the usual message.
TEST_F(LogDownloadTest, EmptyLogStoresNothingAndSaysSo) {
    ScriptedPrompt prompt({true});
    EXPECT_TRUE(downloadLog(prompt));
    EXPECT_TRUE(storedRecords(station).isEmpty());
    EXPECT_EQ(prompt.shown.last(), ScriptedPrompt::message(kDone11));
}

TEST_F(LogDownloadTest, NoAtEitherQuestionLeavesEverythingAlone) {
    terminal().log = {entry("101", 1)};
    // The first list stops at the first question, the second at the second. As many texts as
    // answers means that no closing message followed.
    for (const QList<bool>& answers : {QList<bool>{false}, QList<bool>{true, false}}) {
        ScriptedPrompt prompt(answers);
        EXPECT_FALSE(downloadAndClearLog(prompt));
        EXPECT_EQ(prompt.shown.size(), answers.size());
        EXPECT_EQ(prompt.shown.first(), ScriptedPrompt::question(kAsk12a));
    }
    ScriptedPrompt no({false});
    downloadLog(no);
    // Covers all three runs above, since they share the terminal: it was not contacted while an
    // answer was still No.
    EXPECT_TRUE(terminal().calls.isEmpty());
    EXPECT_TRUE(storedRecords(station).isEmpty());
    EXPECT_EQ(log.focusCount, 0);
}

TEST_F(LogDownloadTest, ClearAfterACompleteDownloadOnly) {
    terminal().log = {entry("101", 1), entry("102", 2)};
    ScriptedPrompt prompt({true, true});
    EXPECT_TRUE(downloadAndClearLog(prompt));
    EXPECT_EQ(prompt.shown, QList({ScriptedPrompt::question(kAsk12a), ScriptedPrompt::question(kAsk12b),
                                   ScriptedPrompt::message(kDone12)}));
    EXPECT_EQ(terminal().callsOf(FakeTerminal::Op::ClearLog).size(), 1);
    EXPECT_TRUE(terminal().log.isEmpty());
    EXPECT_EQ(storedRecords(station).size(), 2);
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Hapus Presensi Mesin FP: 2 presensi dibaca dari Mesin FP, 2 "
                                                      "baru disimpan, Mesin FP dikosongkan.")});
}

TEST_F(LogDownloadTest, LinkLostMidwayKeepsTheTerminalLogAndWhatWasRead) {
    terminal().log = {entry("101", 1), entry("102", 2)};
    terminal().logEnd = NextEntry::Failed;
    ScriptedPrompt prompt({true, true});
    EXPECT_FALSE(downloadAndClearLog(prompt));
    EXPECT_EQ(terminal().count(FakeTerminal::Op::ClearLog), 0);
    EXPECT_EQ(terminal().log.size(), 2);
    EXPECT_EQ(storedRecords(station).size(), 2);  // what was read is stored
    ASSERT_EQ(prompt.shown.size(), 3);
    EXPECT_TRUE(prompt.shown.last().text.contains(QStringLiteral("TIDAK DIHAPUS")));
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_EQ(log.texts(), QStringList{QStringLiteral("Hapus Presensi Mesin FP: 2 presensi dibaca dari Mesin FP, 2 "
                                                      "baru disimpan, sambungan terputus, Mesin FP TIDAK "
                                                      "dikosongkan.")});

    // Without any link at all the download says so instead of claiming success.
    LinkedTerminal<FakeTerminal> unreachable;
    unreachable.terminal().loadResults.fallback = FakeTerminal::noLink();
    ScriptedPrompt yes({true});
    EXPECT_FALSE(runDownload(station.folder(), settings, unreachable, yes, progress, log, false));
    EXPECT_NE(yes.shown.last(), ScriptedPrompt::message(kDone11));
}

// A terminal handing out more than it said its log holds: what came within it is stored, the operator reads why the
// download stopped, and nothing is cleared, since the terminal's log is not what it said it was.
TEST_F(LogDownloadTest, MoreEntriesThanTheTerminalAnnouncedStopTheDownloadToldAndClearNothing) {
    terminal().log = {entry("101", 1), entry("102", 2), entry("103", 3)};
    terminal().announced = 2;
    ScriptedPrompt prompt({true, true});
    EXPECT_FALSE(downloadAndClearLog(prompt));
    EXPECT_EQ(terminal().count(FakeTerminal::Op::ClearLog), 0);
    EXPECT_EQ(storedRecords(station).size(), 2);
    EXPECT_EQ(prompt.shown.last(),
              ScriptedPrompt::message(QStringLiteral(
                  "Pengambilan data presensi dihentikan: Mesin FP mengirim lebih banyak presensi daripada 2 yang "
                  "disebutkannya ada di lognya, pembacaan dihentikan. Data yang sudah diambil tetap tersimpan. Data "
                  "di Mesin FP TIDAK DIHAPUS. ")));
}

TEST_F(LogDownloadTest, StoreFailureIsReportedAndKeepsEarlierRows) {
    // The store refuses the third new row; the rows before it stay, and nothing is cleared.
    query(station,
          "CREATE TRIGGER refuse BEFORE INSERT ON tbvokt WHEN NEW.tanggal = '2026-12-03' "
          "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END");
    // The trigger refuses the entry of day 3. The entry of day 4 would be accepted, yet two rows
    // is all that is stored: the download does not go on past a failed store.
    terminal().log = {entry("101", 1), entry("102", 2), entry("103", 3), entry("104", 4)};
    ScriptedPrompt prompt({true, true});
    EXPECT_FALSE(downloadAndClearLog(prompt));
    EXPECT_EQ(storedRecords(station).size(), 2);
    EXPECT_EQ(terminal().count(FakeTerminal::Op::ClearLog), 0);
    EXPECT_TRUE(prompt.shown.last().text.contains(QStringLiteral("GAGAL disimpan")));
    EXPECT_TRUE(prompt.shown.last().text.contains(QStringLiteral("TIDAK DIHAPUS")));

    // A missing database stops before the terminal is read.
    QFile::remove(station.filePath(QStringLiteral("dbvokt.mdb")));
    // A separate terminal without earlier calls, so the empty call list below proves that the
    // database is opened before the terminal is read.
    LinkedTerminal<FakeTerminal> untouched;
    untouched.terminal().log = {entry("101", 1)};
    ScriptedPrompt yes({true});
    EXPECT_FALSE(runDownload(station.folder(), settings, untouched, yes, progress, log, false));
    EXPECT_TRUE(yes.shown.last().text.contains(QStringLiteral("dbvokt.mdb")));
    EXPECT_TRUE(untouched.terminal().calls.isEmpty());
}

TEST_F(LogDownloadTest, LargeLogIsStoredChunkByChunkAndShowsHowFarItCame) {
    const int distinct = 2 * TerminalLink::Bounds{}.entriesPerChunk + 17;
    for (int i = 0; i < distinct; ++i) {
        terminal().log.append(entry(QByteArray::number(i).constData(), 1 + i % 28, i % 24, i % 60));
    }
    terminal().log.append(terminal().log.first());
    ScriptedPrompt prompt({true});
    LogAccess access(linked.link);
    LogDownload download(station.folder(), settings, access, prompt, progress, log);
    std::optional<bool> done;
    QObject::connect(&download, &LogDownload::finished, [&done](bool inFull) { done = inFull; });
    download.downloadLog();
    ASSERT_TRUE(testing::spinUntil([&done] { return done.has_value(); }));
    EXPECT_TRUE(*done);
    const DownloadOutcome& outcome = download.lastOutcome();
    EXPECT_TRUE(outcome.everyEntryStored());
    EXPECT_EQ(outcome.entriesRead, distinct + 1);
    EXPECT_EQ(outcome.entriesStored, distinct);
    EXPECT_EQ(query(station, "SELECT count(*), count(DISTINCT trim(data)) FROM tbvokt"),
              QStringList({QStringLiteral("%1|%1").arg(distinct)}));
}

// A slow terminal's log of three chunks, each round trip taking a while.
std::unique_ptr<ModelTerminal> slowTerminal(int entries, std::chrono::milliseconds perRoundTrip) {
    std::vector<AttendanceLogEntry> stored;
    stored.reserve(entries);
    for (int i = 0; i < entries; ++i) {
        stored.push_back(entry(QByteArray::number(i).constData(), 1 + i % 28, i % 24, i % 60));
    }
    auto terminal = std::make_unique<ModelTerminal>(std::move(stored));
    terminal->setFetchDelay(perRoundTrip);
    (void)terminal->connectTerminal(QStringLiteral("127.0.0.1"), kTerminalPort);
    return terminal;
}

// Command12, both questions answered Yes, over a slow terminal of three fetches' worth.
struct SlowClearingDownload {
    // Three fetches of 4096 entries make 12288, the total that the progress text shows as 12.288.
    static constexpr int kTotal = 3 * ModelTerminal::kEntriesPerFetch;

    SlowClearingDownload(const QString& folder, const Settings& settings, RecordingProgress& progress,
                         RecordingLog& log)
        : download(folder, settings, access, prompt, progress, log) {
        QObject::connect(&download, &LogDownload::finished, [this](bool inFull) { done = inFull; });
        download.downloadAndClearLog();
    }

    LinkedTerminal<ModelTerminal> slow{[] { return slowTerminal(kTotal, std::chrono::milliseconds(150)); }};
    LogAccess access{slow.link};
    ScriptedPrompt prompt{{true, true}};
    LogDownload download;
    std::optional<bool> done;
};

TEST_F(LogDownloadTest, CancelStopsAtTheNextRoundTripKeepsWhatWasReadAndClearsNothing) {
    const int total = SlowClearingDownload::kTotal;
    SlowClearingDownload running(station.folder(), settings, progress, log);
    LogDownload& download = running.download;
    ScriptedPrompt& prompt = running.prompt;
    std::optional<bool>& done = running.done;
    ASSERT_TRUE(progress.showing);
    EXPECT_TRUE(progress.cancellable());
    // Waits until something has been read, so that the cancel falls in the middle of the download
    // and there are rows to keep.
    ASSERT_TRUE(testing::spinUntil([this] { return progress.done > 0; }));
    // Numbers are written the Indonesian way, with a dot between thousands: 4096 read would show
    // as "4.096 dari 12.288".
    EXPECT_EQ(progress.texts.last(), QStringLiteral("Membaca presensi dari Mesin FP: %1 dari 12.288")
                                         .arg(QLocale(QLocale::Indonesian).toString(progress.done)));
    EXPECT_EQ(progress.total, total);
    ASSERT_TRUE(progress.cancel());
    ASSERT_TRUE(testing::spinUntil([&done] { return done.has_value(); }));

    EXPECT_FALSE(*done);
    EXPECT_FALSE(progress.showing);
    const DownloadOutcome& outcome = download.lastOutcome();
    EXPECT_TRUE(outcome.cancelled);
    // Proves that the cancel took effect before the last fetch. Otherwise the checks below would
    // say nothing about a partial read.
    EXPECT_LT(outcome.entriesRead, total);
    // Everything read is stored; nothing was cleared.
    EXPECT_EQ(outcome.entriesStored, outcome.entriesRead);
    EXPECT_EQ(query(station, "SELECT count(*) FROM tbvokt"), QStringList({QString::number(outcome.entriesRead)}));
    // The terminal still holds its full log, although both questions were answered Yes.
    EXPECT_EQ(static_cast<int>(running.slow.terminal().storedLog().size()), total);
    EXPECT_EQ(prompt.shown.last(),
              ScriptedPrompt::message(QStringLiteral(
                  "Pengambilan data presensi dibatalkan, data presensi belum semua diambil. Data yang sudah diambil "
                  "tetap tersimpan. Data di Mesin FP TIDAK DIHAPUS. ")));
}

// The station stopping in the middle of a download: what the link had read is stored before it goes, the terminal
// keeps its log, and nobody is shown a message.
TEST_F(LogDownloadTest, StopDuringADownloadStoresWhatWasReadAndSaysNothing) {
    SlowClearingDownload running(station.folder(), settings, progress, log);
    ASSERT_TRUE(testing::spinUntil([this] { return progress.done > 0; }));
    running.slow.link.stop();
    // Checked without waiting: by the time stop() returns, the finished signal has been delivered
    // and the rows are stored.
    ASSERT_TRUE(running.done.has_value()) << "the stop hands over the read's end";
    EXPECT_FALSE(*running.done);
    const DownloadOutcome& outcome = running.download.lastOutcome();
    EXPECT_GT(outcome.entriesRead, 0);
    EXPECT_EQ(query(station, "SELECT count(*) FROM tbvokt"), QStringList({QString::number(outcome.entriesRead)}));
    EXPECT_FALSE(outcome.reachedEnd) << "a read cut short is never an end, so the log is never cleared";
    // The two questions from the start and nothing after them, unlike a cancel, which ends with a
    // message.
    EXPECT_EQ(running.prompt.shown, QList({ScriptedPrompt::question(kAsk12a), ScriptedPrompt::question(kAsk12b)}));
}

// Enroll numbers with a character the store cannot hold: above U+00FF, or a code below the scramble offset.
const QString kCjk = QStringLiteral("五5");
// U+0100, the first code above the range that the store can hold.
const QString kLatinExtended = QStringLiteral("Ā");
// Invisible when printed, which is why the message spells it out as <U+FEFF>.
const QString kByteOrderMark = QStringLiteral("\uFEFF5");
const QString kControl = QStringLiteral("2\x01");

TEST_F(LogDownloadTest, EntriesTheStoreCannotHoldAreSkippedAndNamed) {
    // Three entries can be stored and four cannot, mixed so that a skipped one is followed by a
    // good one.
    terminal().log = {entry("101", 1),          entry(kCjk, 2),     entry("102", 2), entry(kLatinExtended, 3, 16, 5),
                      entry(kByteOrderMark, 4), entry(kControl, 5), entry("103", 6)};
    ScriptedPrompt prompt({true});
    // Not in full, although the log was read to its end without an error: the skipped entries
    // count against it.
    EXPECT_FALSE(downloadLog(prompt));

    EXPECT_EQ(storedRecords(station),
              QStringList({"2026-12-01|101|2026-12-01|07:30:00|U1|0", "2026-12-02|102|2026-12-02|07:30:00|U1|0",
                           "2026-12-06|103|2026-12-06|07:30:00|U1|0"}));
    // Names the first three skipped entries and counts the rest, here the one with the control
    // character: 4 skipped, 3 named, "dan 1 lainnya".
    EXPECT_EQ(prompt.shown.last(),
              ScriptedPrompt::message(QStringLiteral(
                  "Data presensi sudah diambil, tetapi 4 presensi TIDAK disimpan karena nomor jarinya berisi huruf "
                  "yang tidak bisa disimpan di komputer ini: 五5 2026-12-02 07:30:00, Ā 2026-12-03 16:05:00, "
                  "<U+FEFF>5 2026-12-04 07:30:00, dan 1 lainnya. Presensi itu tetap ada di Mesin FP. ")));
    EXPECT_EQ(log.focusCount, 1);
    EXPECT_EQ(terminal().count(FakeTerminal::Op::ClearLog), 0);
}

TEST_F(LogDownloadTest, ClearingKeepsTheTerminalLogWhenAnEntryWasSkipped) {
    struct Case {
        const char* name;
        // How the read ends after the last entry. Either way the skipped entry keeps the terminal
        // from being cleared, but the message must give the right cause and ask for a repeat only
        // after a lost link.
        NextEntry logEnd;
        const char* says;
    };
    const Case cases[] = {
        {"read to the end", NextEntry::EndOfLog,
         "Data presensi sudah diambil, tetapi 1 presensi TIDAK disimpan karena nomor jarinya berisi huruf yang tidak "
         "bisa disimpan di komputer ini: <U+0002> 2026-12-02 07:30:00. Data di Mesin FP TIDAK DIHAPUS, supaya "
         "presensi itu tidak hilang. "},
        {"link lost after the last entry", NextEntry::Failed,
         "Koneksi ke Mesin FP gagal atau terputus, data presensi belum semua diambil. Data yang sudah diambil tetap "
         "tersimpan. 1 presensi TIDAK disimpan karena nomor jarinya berisi huruf yang tidak bisa disimpan di komputer "
         "ini: <U+0002> 2026-12-02 07:30:00. Data di Mesin FP TIDAK DIHAPUS, silakan ulangi. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new station for each case, so the two stored rows were both stored by this run.
        TempStation fresh({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")});
        LinkedTerminal<FakeTerminal> holding;
        // The middle entry cannot be stored. The one after it still is, which gives two rows.
        holding.terminal().log = {entry("101", 1), entry("\x02", 2), entry("102", 3)};
        holding.terminal().logEnd = c.logEnd;
        ScriptedPrompt prompt({true, true});
        EXPECT_FALSE(runDownload(fresh.folder(), settings, holding, prompt, progress, log, true));
        EXPECT_EQ(holding.terminal().count(FakeTerminal::Op::ClearLog), 0);
        EXPECT_EQ(holding.terminal().log.size(), 3);
        EXPECT_EQ(storedRecords(fresh).size(), 2);
        EXPECT_EQ(prompt.shown.last(), ScriptedPrompt::message(QString::fromUtf8(c.says)));
    }
}

// The operator's work against the simulated terminal: a log with repeated entries is stored once per distinct
// entry, a second download adds nothing, and the clearing empties the terminal.
TEST(LogDownloadWithSimulator, DownloadTwiceThenClear) {
    QByteArray preload;
    for (int i = 0; i < 1000; ++i) {
        preload += QStringLiteral("%1 2026-12-%2 07:%3:%4\n")
                       .arg(100 + i % 250)
                       .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(i / 250, 2, 10, QLatin1Char('0'))
                       .toLatin1();
    }
    preload += preload.left(preload.indexOf('\n', qsizetype{200} * 24) + 1);  // about 200 entries twice
    testing::SimTerminal sim(preload);
    TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), sim.address()});
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), sim.address()};
    LinkedTerminal<TerminalControl> linked([] { return makeTcpTerminal(); });
    bool connected = false;
    QObject::connect(&linked.link, &TerminalLink::connected,
                     [&connected](const TerminalStatus& status) { connected = status.isOk(); });
    linked.link.connectTerminal(sim.address());
    ASSERT_TRUE(testing::spinUntil([&connected] { return connected; }));
    RecordingLog log;
    RecordingProgress progress;

    ScriptedPrompt first({true});
    EXPECT_TRUE(runDownload(station.folder(), settings, linked, first, progress, log, false));
    EXPECT_EQ(query(station, "SELECT count(*), count(DISTINCT data) FROM tbvokt"), QStringList({"1000|1000"}));
    ScriptedPrompt second({true});
    EXPECT_TRUE(runDownload(station.folder(), settings, linked, second, progress, log, false));
    EXPECT_EQ(query(station, "SELECT count(*) FROM tbvokt"), QStringList({"1000"}));

    ScriptedPrompt clear({true, true});
    EXPECT_TRUE(runDownload(station.folder(), settings, linked, clear, progress, log, true));
    EXPECT_EQ(clear.shown.last(), ScriptedPrompt::message(kDone12));
    EXPECT_TRUE(sim.storedLog().isEmpty());
    EXPECT_EQ(query(station, "SELECT count(*) FROM tbvokt"), QStringList({"1000"}));
}

// Two terminals, downloaded in turn in one progress view that says which one it is at, told in one message at the
// end. The clear removes the log of the terminal whose download went to its end, not the one that broke off.
class LogDownloadOfTwo : public ::testing::Test {
protected:
    LogDownloadOfTwo() {
        for (const TerminalPlace& place : TerminalPlace::of(settings)) {
            sites.append({place, place.index == 0 ? &accessA : &accessB});
        }
    }
    // The download to its end: whether it did the work in full, and what each terminal's end said.
    bool run(ScriptedPrompt& prompt, bool clearing, const std::function<void()>& afterStart = {}) {
        LogDownload download(station.folder(), settings, sites, prompt, progress, log);
        std::optional<bool> done;
        QObject::connect(&download, &LogDownload::finished, [&done](bool inFull) { done = inFull; });
        QObject::connect(&download, &LogDownload::concluded,
                         [this](int terminal, const DownloadOutcome&, bool, bool cleared) {
                             concluded.append({terminal, cleared});
                         });
        clearing ? download.downloadAndClearLog() : download.downloadLog();
        if (afterStart) {
            afterStart();
        }
        EXPECT_TRUE(testing::spinUntil([&done] { return done.has_value(); }, std::chrono::seconds(30)));
        outcomes = download.lastOutcomes();
        return done.value_or(false);
    }

    TempStation station;
    Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"),
                      QStringLiteral("10.0.0.5=Pintu Utara\n10.0.0.6\n")};
    LinkedTerminal<FakeTerminal> a;
    LinkedTerminal<FakeTerminal> b;
    LogAccess accessA{a.link};
    LogAccess accessB{b.link};
    QList<DownloadSite> sites;
    RecordingProgress progress;
    RecordingLog log;
    QList<std::pair<int, bool>> concluded;
    QList<DownloadOutcome> outcomes;
};

TEST_F(LogDownloadOfTwo, EachInTurnEachToldAndOnlyTheCompleteOneCleared) {
    a.terminal().log = {entry("101", 1), entry("102", 2)};
    b.terminal().log = {entry("103", 3)};
    b.terminal().logEnd = NextEntry::Failed;  // the link breaks after its one entry
    ScriptedPrompt prompt({true, true});
    EXPECT_FALSE(run(prompt, true));

    EXPECT_EQ(a.terminal().count(FakeTerminal::Op::ClearLog), 1);
    EXPECT_TRUE(a.terminal().log.isEmpty());
    EXPECT_EQ(b.terminal().count(FakeTerminal::Op::ClearLog), 0);
    EXPECT_EQ(b.terminal().log.size(), 1) << "a terminal whose download broke off keeps its log";
    EXPECT_EQ(storedRecords(station),
              QStringList({"2026-12-01|101|2026-12-01|07:30:00|U1|0", "2026-12-02|102|2026-12-02|07:30:00|U1|0",
                           "2026-12-03|103|2026-12-03|07:30:00|U1|0"}));
    EXPECT_EQ(concluded, (QList<std::pair<int, bool>>{{0, true}, {1, false}}));
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes[0].everyEntryStored());
    EXPECT_FALSE(outcomes[1].reachedEnd);

    EXPECT_EQ(progress.begun, 1) << "one progress view for both";
    EXPECT_EQ(progress.ended, 1);
    EXPECT_TRUE(
        progress.texts.contains(QStringLiteral("Membaca presensi dari Mesin FP Pintu Utara (10.0.0.5), 1 dari 2: 2")))
        << progress.texts.join(u'\n').toStdString();
    EXPECT_TRUE(
        progress.texts.contains(QStringLiteral("Menghapus presensi di Mesin FP Pintu Utara (10.0.0.5), 1 dari 2")));
    EXPECT_TRUE(progress.texts.contains(QStringLiteral("Membaca presensi dari Mesin FP 10.0.0.6, 2 dari 2: 0")));
    ASSERT_EQ(prompt.shown.size(), 3);
    EXPECT_EQ(prompt.shown.last(),
              ScriptedPrompt::message(
                  QStringLiteral("Mesin FP Pintu Utara (10.0.0.5): Data sudah DIHAPUS\n"
                                 "Mesin FP 10.0.0.6: Koneksi ke Mesin FP gagal atau terputus, data presensi belum "
                                 "semua diambil. Data yang sudah diambil tetap tersimpan. Data di Mesin FP TIDAK "
                                 "DIHAPUS, silakan ulangi.")));
    EXPECT_EQ(log.focusCount, 1);
}

// The station stops during the first terminal's read: nothing is cleared, the second terminal is not read, and
// nothing more is shown; what was read is stored.
TEST_F(LogDownloadOfTwo, AStopEndsTheDownloadWithoutAClear) {
    a.terminal().log = {entry("101", 1), entry("102", 2)};
    b.terminal().log = {entry("103", 3)};
    QList<FakeTerminal::Call> callsOfA;
    QList<FakeTerminal::Call> callsOfB;
    a.terminal().keepCallsIn = &callsOfA;
    b.terminal().keepCallsIn = &callsOfB;
    ScriptedPrompt prompt({true, true});
    EXPECT_FALSE(run(prompt, true, [this] {
        a.link.askToStop();
        b.link.askToStop();
        a.link.stop();
        b.link.stop();
    }));
    ASSERT_FALSE(callsOfA.isEmpty()) << "the stopped link's terminal went without its calls";
    EXPECT_EQ(FakeTerminal::countIn(callsOfA, FakeTerminal::Op::ClearLog), 0);
    EXPECT_EQ(FakeTerminal::countIn(callsOfB, FakeTerminal::Op::LoadLog), 0);
    EXPECT_EQ(prompt.shown, QList({ScriptedPrompt::question(kAsk12a), ScriptedPrompt::question(kAsk12b)}));
    EXPECT_EQ(log.focusCount, 0);
    EXPECT_FALSE(progress.showing);
    EXPECT_LE(storedRecords(station).size(), 2);
}

// A cancel ends the whole download: the next terminal is not read, and it says so.
TEST_F(LogDownloadOfTwo, ACancelLeavesTheNextTerminalUnread) {
    a.terminal().log = {entry("101", 1)};
    b.terminal().log = {entry("103", 3)};
    ScriptedPrompt prompt({true, true});
    EXPECT_FALSE(run(prompt, true, [this] { EXPECT_TRUE(progress.cancel()); }));
    EXPECT_EQ(b.terminal().count(FakeTerminal::Op::LoadLog), 0);
    EXPECT_EQ(a.terminal().count(FakeTerminal::Op::ClearLog) + b.terminal().count(FakeTerminal::Op::ClearLog), 0);
    EXPECT_EQ(concluded, (QList<std::pair<int, bool>>{{0, false}}));
    ASSERT_FALSE(prompt.shown.isEmpty());
    EXPECT_TRUE(prompt.shown.last().text.endsWith(
        QStringLiteral("\nMesin FP 10.0.0.6: belum diambil, pengambilan dibatalkan. Data di Mesin FP TIDAK DIHAPUS.")))
        << prompt.shown.last().text.toStdString();
}

}  // namespace
}  // namespace station
