// One station, several terminals, each failing in its own way: one unplugged and back, one answering every fetch of
// its log 2.8 s late, one sending garbage. Each terminal's link and back-fill are its own: the others go on, live
// punches come in at once whatever a terminal owes, and what a terminal kept while it was away comes in by its own
// back-fill. A stop while two terminals' logs are being read says goodbye to both and keeps what was stored. The
// punches a full disk did not take come in from every terminal they were made on, once the disk has room.

#include "fault_rig.h"
#include "loopback.h"
#include "privileged_fs.h"
#include "station_state_file.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

// A station folder whose terminals are simulators of their own, each with a name, and nothing at the server's
// address.
class SitesRig {
public:
    struct Terminal {
        QString name;
        QList<Punch> preloaded = {};
    };

    // The station's folder is made in a scratch folder of the rig's own unless one is given.
    explicit SitesRig(const QList<Terminal>& terminals, const QString& folder = {})
        : m_folder(folder.isEmpty() ? m_scratch.filePath(QStringLiteral("station")) : folder) {
        const QString noServer = uniqueLoopbackAddress();
        QStringList arguments{QStringLiteral("init"),
                              QStringLiteral("--dir"),
                              m_folder,
                              QStringLiteral("--unit"),
                              kUnit,
                              QStringLiteral("--server"),
                              noServer + u':' + QString::number(freePort(noServer))};
        for (const Terminal& terminal : terminals) {
            m_sims.push_back(std::make_unique<SimTerminal>(simLogText(terminal.preloaded)));
            m_labels.append(QStringLiteral("%1 (%2)").arg(terminal.name, m_sims.back()->address()));
            arguments << QStringLiteral("--terminal") << m_sims.back()->address() + u'=' + terminal.name;
        }
        const ProgramRun init = runProgram(QStringLiteral("station-setup"), arguments);
        if (init.exitCode != 0) {
            throw std::runtime_error("station-setup init failed: " + init.err.toStdString());
        }
    }

    const QString& folder() const { return m_folder; }
    SimTerminal& sim(int terminal) { return *m_sims[static_cast<size_t>(terminal)]; }
    StationProcess& station() { return *m_station; }
    // The terminal as the station's lines name it: "Pintu Utara (127.1.2.3)".
    const QString& label(int terminal) const { return m_labels[terminal]; }
    QString line(const char* word, int terminal) const {
        return QString::fromLatin1(word) + QStringLiteral(": ") + label(terminal);
    }
    int countLines(const char* word, int terminal) { return m_station->countActivityLines(line(word, terminal)); }
    // The station's line that a terminal's back-fill brought `count` punches in.
    QString backFillLine(int terminal, int count) const {
        return QStringLiteral("%1 presensi dari Mesin FP %2 yang belum tersimpan sudah diambil.")
            .arg(count)
            .arg(label(terminal));
    }

    // Starts the station and waits until it has connected to every terminal and armed each.
    ::testing::AssertionResult start() {
        m_station = std::make_unique<StationProcess>(m_folder);
        for (int terminal = 0; terminal < static_cast<int>(m_sims.size()); ++terminal) {
            if (!waitForLines("Connected", terminal, 1) ||
                !sim(terminal).waitForCount(QStringLiteral("op arm 1 1"), 1)) {
                return ::testing::AssertionFailure()
                       << "no link to " << label(terminal).toStdString() << "; activity:\n"
                       << m_station->activity().join(u'\n').toStdString();
            }
        }
        return ::testing::AssertionSuccess();
    }
    bool waitForLines(const char* word, int terminal, int count, std::chrono::milliseconds timeout = 30s) {
        return pumpUntil([&] { return countLines(word, terminal) >= count; }, timeout);
    }
    // A punch on the terminal, and its line.
    ::testing::AssertionResult punchAndWaitForLine(int terminal, const Punch& punch) {
        sim(terminal).send(punch.command());
        if (!m_station->waitForPunchLine(punch, 10s)) {
            return ::testing::AssertionFailure() << "no line for " << punch.command().toStdString() << " on "
                                                 << label(terminal).toStdString() << "; activity:\n"
                                                 << m_station->activity().join(u'\n').toStdString();
        }
        return ::testing::AssertionSuccess();
    }

private:
    QTemporaryDir m_scratch;
    QString m_folder;
    std::vector<std::unique_ptr<SimTerminal>> m_sims;
    QStringList m_labels;
    std::unique_ptr<StationProcess> m_station;
};

QList<Punch> punchesFrom(int first, int count) {
    QList<Punch> punches;
    for (int i = first; i < first + count; ++i) {
        punches.append(distinctPunch(i));
    }
    return punches;
}

TEST(SeveralTerminals, OneUnpluggedOneSlowOneGarbledAndTheOthersGoOn) {
    enum { kUnplugged, kSlow, kGarbled };
    const QList<Punch> slowLog = punchesFrom(0, 4);
    SitesRig rig(
        {{QStringLiteral("Pintu Utara")}, {QStringLiteral("Pintu Samping"), slowLog}, {QStringLiteral("Gudang")}});
    // One entry a fetch, each 2.8 s late: its back-fill takes some 14 s, within the 3 s each round trip may take.
    rig.sim(kSlow).command(QStringLiteral("slow-fetch 2800 1"));
    ASSERT_TRUE(rig.start());

    // While the slow terminal still owes its back-fill, a punch on each terminal, its own among them, is shown.
    QList<Punch> live;
    for (int terminal : {kUnplugged, kSlow, kGarbled}) {
        live.append(distinctPunch(10 + terminal));
        ASSERT_TRUE(rig.punchAndWaitForLine(terminal, live.last()));
    }
    EXPECT_EQ(rig.station().countActivity(rig.backFillLine(kSlow, 4)), 0)
        << "the slow back-fill had ended before the punches: the test proves nothing";
    EXPECT_GE(rig.sim(kSlow).countOutput(QStringLiteral(" held 2800 ms")), 1);

    // Unplugged: its link goes and it refuses to connect; a punch made meanwhile stays in its log.
    rig.sim(kUnplugged).command(QStringLiteral("refuse on"));
    rig.sim(kUnplugged).send(QStringLiteral("drop"));
    ASSERT_TRUE(rig.waitForLines("DisConnected", kUnplugged, 1, 15s));
    const Punch gap = distinctPunch(20);
    rig.sim(kUnplugged).send(gap.command());
    ASSERT_TRUE(rig.sim(kUnplugged).process().waitForLine(gap.command() + QStringLiteral(" stored"), 5s));
    ASSERT_TRUE(rig.waitForLines("Connect fail", kUnplugged, 1, 20s));
    // The others go on.
    for (int terminal : {kSlow, kGarbled}) {
        live.append(distinctPunch(21 + terminal));
        ASSERT_TRUE(rig.punchAndWaitForLine(terminal, live.last()));
    }

    // Garbled: the station drops that link and makes it again, by itself.
    rig.sim(kGarbled).command(QStringLiteral("garbage"));
    ASSERT_TRUE(rig.waitForLines("DisConnected", kGarbled, 1, 15s));
    ASSERT_TRUE(rig.waitForLines("Connected", kGarbled, 2));
    live.append(distinctPunch(30));
    ASSERT_TRUE(rig.punchAndWaitForLine(kGarbled, live.last()));

    // Plugged in again: its own back-fill brings in what it kept, and nothing else.
    rig.sim(kUnplugged).command(QStringLiteral("refuse off"));
    ASSERT_TRUE(rig.waitForLines("Connected", kUnplugged, 2));
    ASSERT_TRUE(rig.station().waitForActivity(rig.backFillLine(kUnplugged, 1), 15s))
        << rig.station().activity().join(u'\n').toStdString();
    EXPECT_FALSE(rig.station().showsPunch(gap)) << "a punch made without a link was shown live";
    live.append(distinctPunch(31));
    ASSERT_TRUE(rig.punchAndWaitForLine(kUnplugged, live.last()));
    ASSERT_TRUE(rig.station().waitForActivity(rig.backFillLine(kSlow, 4), 30s))
        << rig.station().activity().join(u'\n').toStdString();
    EXPECT_EQ(rig.countLines("DisConnected", kSlow), 0) << "the slow terminal kept its link throughout";

    // Every terminal hears the goodbye.
    EXPECT_EQ(rig.station().stop(), 0);
    for (int terminal : {kUnplugged, kSlow, kGarbled}) {
        EXPECT_TRUE(rig.sim(terminal).waitForCount(QStringLiteral("op disconnect"), 1, 5s))
            << rig.label(terminal).toStdString();
    }
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(holdsEveryPunch(rows, live + slowLog + QList<Punch>{gap}, kUnit));
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(rows.size(), static_cast<size_t>(live.size() + slowLog.size() + 1));
}

// SIGTERM while the logs of two terminals are being read, each owing a fetch held 1.5 s: the stop cuts both waits
// at once, takes each owed reply and says goodbye to both within the bound; what was stored stays, and the next
// start brings in the rest, none twice.
TEST(SeveralTerminals, AStopDuringTheReadsOfTwoSaysGoodbyeToBoth) {
    const QList<Punch> first = punchesFrom(100, 20);
    const QList<Punch> second = punchesFrom(200, 20);
    SitesRig rig({{QStringLiteral("Pintu Utara"), first}, {QStringLiteral("Pintu Selatan"), second}});
    for (int terminal : {0, 1}) {
        rig.sim(terminal).command(QStringLiteral("slow-fetch 1500 2"));
    }
    ASSERT_TRUE(rig.start());
    for (int terminal : {0, 1}) {
        ASSERT_TRUE(rig.sim(terminal).waitForCount(QStringLiteral(" held 1500 ms"), 2, 20s))
            << rig.sim(terminal).process().lines().join(u" | ").toStdString();
    }
    QElapsedTimer stopping;
    stopping.start();
    EXPECT_EQ(rig.station().stop(), 0);
    EXPECT_LT(stopping.elapsed(), std::chrono::milliseconds(kStopBound).count())
        << rig.station().process().lines().join(u'\n').toStdString();
    for (int terminal : {0, 1}) {
        ASSERT_TRUE(rig.sim(terminal).waitForCount(QStringLiteral("op disconnect"), 1, 5s))
            << "no goodbye to " << rig.label(terminal).toStdString();
        EXPECT_EQ(rig.sim(terminal).countOutput(QStringLiteral("bad frame")), 0);
    }
    const std::vector<TbvoktRow> stored = readTbvokt(rig.folder());
    EXPECT_LT(stored.size(), static_cast<size_t>(first.size() + second.size())) << "the reads had ended already";
    EXPECT_TRUE(noDuplicateData(stored));

    for (int terminal : {0, 1}) {
        rig.sim(terminal).command(QStringLiteral("slow-fetch off"));
    }
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(pumpUntil(
        [&] { return readTbvokt(rig.folder()).size() == static_cast<size_t>(first.size() + second.size()); }, 30s));
    EXPECT_EQ(rig.station().stop(), 0);
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(keepsEveryRow(stored, rows));
    EXPECT_TRUE(holdsEveryPunch(rows, first + second, kUnit));
    EXPECT_TRUE(noDuplicateData(rows));
}

// Punches on both terminals while the disk is full: each is told as not stored. Once the disk has room and a punch
// on the first terminal is stored again, the back-fills of both bring in what they kept, the second's though no
// punch was made on it since, and the station no longer counts any punch as missing.
TEST(SeveralTerminals, PunchesAFullDiskDidNotTakeComeInFromEachTerminalOnceItFreesUp) {
    SmallDisk disk;
    if (!disk.mount.mounted()) {
        GTEST_SKIP() << "no small file system to fill: " << disk.mount.problem().toStdString();
    }
    SitesRig rig({{QStringLiteral("Pintu Utara")}, {QStringLiteral("Pintu Selatan")}}, disk.stationFolder());
    ASSERT_TRUE(rig.start());
    const QString notStored = QStringLiteral("GAGAL disimpan");
    QList<Punch> made;
    int notStoredOn[2] = {0, 0};
    ASSERT_GT(disk.fillAgain(), 0);
    // The store may still have room in pages it holds: punch on both, filling again, until each terminal has had
    // a punch the store did not take.
    for (int index = 1; index <= 20 && (notStoredOn[0] == 0 || notStoredOn[1] == 0); ++index) {
        const int terminal = index % 2;
        pumpFor(500ms);
        (void)disk.fillAgain();
        const int reportsBefore = rig.station().countActivity(notStored);
        const Punch& punch = made.emplace_back(distinctPunch(index));
        ASSERT_TRUE(rig.punchAndWaitForLine(terminal, punch));
        ASSERT_TRUE(pumpUntil(
            [&] {
                return rig.station().countActivity(notStored) > reportsBefore ||
                       holdsEveryPunch(readTbvokt(rig.folder()), {punch}, kUnit);
            },
            10s));
        notStoredOn[terminal] += rig.station().countActivity(notStored) > reportsBefore ? 1 : 0;
    }
    ASSERT_GT(notStoredOn[0], 0) << "the disk never filled";
    ASSERT_GT(notStoredOn[1], 0) << "the disk never filled";

    disk.freeUp();
    const int reportsBefore = rig.station().countActivity(notStored);
    const Punch& again = made.emplace_back(distinctPunch(30));
    ASSERT_TRUE(rig.punchAndWaitForLine(0, again));
    EXPECT_TRUE(pumpUntil([&] { return holdsEveryPunch(readTbvokt(rig.folder()), made, kUnit); }, 20s))
        << holdsEveryPunch(readTbvokt(rig.folder()), made, kUnit).message();
    EXPECT_EQ(rig.station().countActivity(notStored), reportsBefore);
    for (int terminal : {0, 1}) {
        EXPECT_TRUE(rig.station().waitForActivity(rig.backFillLine(terminal, notStoredOn[terminal]), 10s))
            << rig.label(terminal).toStdString() << "; activity:\n"
            << rig.station().activity().join(u'\n').toStdString();
    }
    EXPECT_TRUE(pumpUntil(
        [&] {
            StatusOr<std::optional<StationReport>> read = readStationReport(rig.folder());
            return read && *read && (*read)->unstoredPunches == 0;
        },
        10s, 100ms));
    EXPECT_EQ(rig.station().stop(), 0);
    const std::vector<TbvoktRow> rows = readTbvokt(rig.folder());
    EXPECT_TRUE(noDuplicateData(rows));
    EXPECT_EQ(rows.size(), static_cast<size_t>(made.size()));
}

}  // namespace
}  // namespace station::testing
