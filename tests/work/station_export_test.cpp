// The station's summary and metrics in a folder of their own: what they say, when they are renewed, and the folders
// and planted files they are never written through.

#include "station_export.h"

#include "fake_clock.h"
#include "reporting_station.h"
#include "status_words.h"
#include "temp_station.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace station {
namespace {

using namespace std::chrono_literals;
using testing::ReportingStation;
using testing::TempStation;

// An unreadable file gives an empty array, so a check that some text is absent would also pass for
// a missing file. Where absence is tested, a check for text that must be there comes first.
QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// lstat looks at the entry itself, so a symbolic link left in place would show its own mode and
// not that of its target. 0xFFFF cannot be mistaken for a mode, as the mask keeps values at 07777
// or below.
quint32 modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0xFFFF;
}

class StationExportTest : public ::testing::Test {
protected:
    QString exported(const char* name) const { return QDir(exportFolder()).filePath(QString::fromLatin1(name)); }
    QString exportFolder() const { return m_scratch.filePath(QStringLiteral("metrics")); }
    // Each call gives an exporter that has written nothing yet. The fixture does not create the
    // folder it names, so the first write has to make it.
    StationExport makeExport() {
        return StationExport(station.folder(), exportFolder(), QStringLiteral("pc-01"), QStringLiteral("1.2.3"), clock);
    }

    FakeClock clock;
    TempStation station;
    // Takes the folder of station, so it must be declared after it.
    ReportingStation running{station.folder()};

private:
    QTemporaryDir m_scratch;
};

TEST_F(StationExportTest, SaysWhatStatusSaysGroupReadableAndAfterTheStopThatNoStationRuns) {
    const StationReport report = running.healthyReport(clock.now());
    running.write(report);
    StationExport out = makeExport();
    ASSERT_TRUE(out.write(report)) << "the folder is made when missing";

    const QByteArray metrics = readBytes(exported(kExportMetricsFile));
    // 1.2.3 was passed to the exporter, yet the metric names 1.0.0: the exporter's own version
    // does not appear here.
    EXPECT_TRUE(
        metrics.contains(QByteArrayLiteral("attendance_station_info{unit=\"U1\",host=\"pc-01\",version=\"1.0.0\","
                                           "folder=\"") +
                         QFile::encodeName(station.folder()) + "\"} 1\n"))
        << metrics.toStdString();
    EXPECT_TRUE(metrics.contains("\nattendance_station_running{")) << metrics.toStdString();
    EXPECT_TRUE(metrics.contains(QByteArrayLiteral("attendance_station_state_written_timestamp_seconds{")));
    const QStringList summary = QString::fromUtf8(readBytes(exported(kExportSummaryFile))).split(u'\n');
    ASSERT_GE(summary.size(), 3);
    // The version of the station that runs, as its state file names it. A running station with an empty roster: what
    // status says of it, its first line, its exit status.
    EXPECT_TRUE(summary[0].startsWith(QStringLiteral("ATTENDANCE WARNING - the roster is empty")))
        << summary[0].toStdString();
    EXPECT_TRUE(summary[0].contains(QStringLiteral(" | pending=0;;;0 ")));
    EXPECT_EQ(summary[1], QStringLiteral("exit: 1"));
    EXPECT_EQ(summary[2], QStringLiteral("written: ") + isoTimeWithOffset(clock.now()));
    EXPECT_TRUE(
        summary.contains(QStringLiteral("problem: [WARNING] the roster is empty: the station shows every punch "
                                        "without a name (load it with \"Perbaharui Data Pegawai\" or "
                                        "station-setup roster)")));
    // The owner writes, the group may read and others get nothing, so a reader running as another
    // ordinary user needs that group.
    for (const char* name : {kExportMetricsFile, kExportSummaryFile}) {
        EXPECT_EQ(modeOf(exported(name)), 0640u) << name;
    }
    EXPECT_EQ(modeOf(exportFolder()), 0750u);

    // The second argument says the station has stopped. The report is the same one that described
    // a running station, so the flag has to win over it.
    ASSERT_TRUE(out.write(report, true));
    EXPECT_TRUE(readBytes(exported(kExportSummaryFile)).startsWith("ATTENDANCE CRITICAL - no station is running"));
    EXPECT_TRUE(readBytes(exported(kExportMetricsFile)).contains("attendance_station_running{"));
    EXPECT_FALSE(readBytes(exported(kExportMetricsFile)).contains("attendance_station_terminal_link_up{"))
        << "nothing of a station that has gone";
}

TEST_F(StationExportTest, RenewedOnEveryChangeAndEveryMinute) {
    StationReport report = running.healthyReport(clock.now());
    StationExport out = makeExport();
    EXPECT_TRUE(out.isDue(report)) << "nothing written yet";
    ASSERT_TRUE(out.write(report));
    EXPECT_FALSE(out.isDue(report));
    // A newer writtenAt alone must not count as a change; if it did, each renewal of the state
    // file would force an export.
    report.writtenAt = report.writtenAt.addSecs(30);
    clock.advance(30s);
    EXPECT_FALSE(out.isDue(report)) << "the state file renewed, nothing changed";
    report.lastPunchAt = clock.now();
    EXPECT_TRUE(out.isDue(report));
    ASSERT_TRUE(out.write(report));
    // The minute runs from the last write and not the first: this point is 89 seconds after the
    // first write and still not due, and one second more makes it 60 since the second.
    clock.advance(59s);
    EXPECT_FALSE(out.isDue(report));
    clock.advance(1s);
    EXPECT_TRUE(out.isDue(report));
}

// Another user who may write into the folder must not make the station write where they like, nor replace what it
// wrote: a link is never followed, and a shared folder needs the sticky bit.
TEST_F(StationExportTest, NeverWritesThroughALinkOrIntoAFolderOthersMayReplaceItsFilesIn) {
    const StationReport report = running.healthyReport(clock.now());
    QTemporaryDir elsewhere;
    const struct {
        const char* what;
        std::function<void(const QString& folder)> make;
        bool written;
    } cases[] = {
        {"a symbolic link to a folder",
         [&](const QString& folder) {
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(folder).constData()), 0);
         },
         false},
        {"a folder the group may write into",
         [](const QString& folder) {
             ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0770), 0);
             // mkdir takes away the bits in the umask: with 022, 0770 would become 0750, which has
             // no group write and would not test this case. chmod sets the mode exactly.
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0770), 0);
         },
         false},
        {"a file where a folder should be",
         [](const QString& folder) {
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false},
        {"a shared folder with the sticky bit",
         [](const QString& folder) {
             ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0770), 0);
             // 03770 is 0770 plus setgid, 02000, and sticky, 01000. With the sticky bit, group
             // members can add files but not remove or rename those of another owner, so the same
             // group write is accepted here.
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 03770), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir parent;
        const QString folder = parent.filePath(QStringLiteral("metrics"));
        c.make(folder);
        StationExport out(station.folder(), folder, QStringLiteral("pc-01"), QStringLiteral("1.2.3"), clock);
        const Status status = out.write(report);
        EXPECT_EQ(status.isOk(), c.written) << describeStatus(status).toStdString();
        EXPECT_EQ(QFile::exists(QDir(folder).filePath(QString::fromLatin1(kExportMetricsFile))), c.written);
        // Checked in each case, though it matters most in the first, where a file written through
        // the link would show up here.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
        if (!c.written) {
            EXPECT_TRUE(out.isDue(report)) << "tried again at the next tick";
        }
    }

    // A link planted where a file goes is replaced, not written through.
    const QString target = elsewhere.filePath(QStringLiteral("victim"));
    // Created only now, as the cases above need elsewhere to be empty.
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("untouched");
    victim.close();
    StationExport out = makeExport();
    ASSERT_TRUE(out.write(report));
    // The first write made the folder and its files. The metrics file now gives way to a link at
    // the same path, which the next write must replace.
    ASSERT_TRUE(QFile::remove(exported(kExportMetricsFile)));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(exported(kExportMetricsFile)).constData()),
        0);
    ASSERT_TRUE(out.write(report));
    EXPECT_EQ(readBytes(target), QByteArray("untouched"));
    EXPECT_EQ(modeOf(exported(kExportMetricsFile)) & 07777, 0640u);
    EXPECT_TRUE(readBytes(exported(kExportMetricsFile)).contains("attendance_station_info{"));
}

}  // namespace
}  // namespace station
