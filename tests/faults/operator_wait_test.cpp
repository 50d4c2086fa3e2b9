// The operator's requests to a server that answers after 8 s: the roster refresh and the clock sync wait beside the
// window behind their dialogs, live punches keep showing within a second meanwhile, the answer is told when it
// comes, and SIGTERM in the middle of the wait ends the station cleanly within 3 s.

#include "fault_rig.h"
#include "loopback.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kServerDelayMs[] = "8000";
const QString kOperatedStation = QStringLiteral("operated-station");

struct ClickCase {
    const char* button;
    const char* question;
    const char* waiting;  // the progress dialog's text while the server is waited for
    const char* told;     // the start of what the operator is told once the server answers
};
const ClickCase kRoster{"Command10", "Perbaharui data Pegawai ?", "Mengambil data Pegawai dari server",
                        "Data Pegawai Sudah Diperrbaharui"};
const ClickCase kClock{"Command4", "SINKRONISASI WAKTU MESIN FP?", "Meminta waktu dari server",
                       "Waktu sudah disinkronisasi.."};

// reference-server on an address of its own, answering everything after 8 s, with a roster of two employees.
class SlowServer {
public:
    SlowServer() {
        QFile roster(m_scratch.filePath(QStringLiteral("roster.xml")));
        roster.open(QIODevice::WriteOnly);
        roster.write(
            "<item><nip>196501</nip><nama>Ani</nama><golongan>III</golongan><ruang>a</ruang>"
            "<finger_id>7</finger_id></item>\n<item><nip>196502</nip><nama>Budi</nama><golongan>II</golongan>"
            "<ruang>b</ruang><finger_id>8</finger_id></item>\n");
        roster.close();
        m_server =
            std::make_unique<WebServer>(uniqueLoopbackAddress(), m_scratch.filePath(QStringLiteral("records.jsonl")),
                                        QStringList{QStringLiteral("--delay-ms"), QString::fromLatin1(kServerDelayMs),
                                                    QStringLiteral("--roster"), roster.fileName()});
    }
    QString hostPort() const { return m_server->hostPort(); }

private:
    QTemporaryDir m_scratch;
    std::unique_ptr<WebServer> m_server;
};

class OperatorWait : public ::testing::Test {
protected:
    ChildProcess& station() { return rig.station().process(); }
    int count(const QString& contains) { return station().countLines(contains); }

    // Clicks the button and answers its question, once the server box shows the server answering (before that the
    // station only says it is not connected): true once the progress dialog is up and the server is waited for.
    ::testing::AssertionResult clickAndWait(const ClickCase& click) {
        const QString question = QStringLiteral("box: ") + QString::fromUtf8(click.question);
        const QString waiting = QStringLiteral("progress: ") + QString::fromUtf8(click.waiting);
        for (int attempt = 0; attempt < 30; ++attempt) {
            const int asked = count(question);
            const int dialogs = count(waiting);
            station().write(QByteArray("click ") + click.button + '\n');
            if (!pumpUntil([&] { return count(question) > asked; }, 5s)) {
                return ::testing::AssertionFailure() << "the question was not asked";
            }
            if (pumpUntil([&] { return count(waiting) > dialogs; }, 1s)) {
                return ::testing::AssertionSuccess();
            }
            pumpFor(1s);  // not connected yet: the box said so
        }
        return ::testing::AssertionFailure() << "the server never showed as connected";
    }

    // Punches during the wait: each shows within a second of being made.
    void punchesShowWithinASecond(int firstIndex) {
        for (int i = 0; i < 3; ++i) {
            const Punch punch = distinctPunch(firstIndex + i);
            QElapsedTimer shown;
            shown.start();
            rig.sim().send(punch.command());
            ASSERT_TRUE(rig.station().waitForPunchLine(punch, 5s)) << punch.command().toStdString();
            EXPECT_LT(shown.elapsed(), timingBound(1000ms).count())
                << "the punch line came " << shown.elapsed() << " ms late";
            slowestLine = std::max(slowestLine, shown.elapsed());
            pumpFor(500ms);
        }
    }

    // SIGTERM while the server is waited for: a clean exit within the stop's bound, and nothing told after it.
    void stopsWithinItsBound(const ClickCase& click) {
        const QString told = QStringLiteral("box: ") + QString::fromUtf8(click.told);
        const int toldBefore = count(told);
        QElapsedTimer stopping;
        stopping.start();
        EXPECT_EQ(rig.station().stop(), 0);
        EXPECT_LT(stopping.elapsed(), std::chrono::milliseconds(kStopBound).count());
        EXPECT_EQ(count(told), toldBefore);
        std::cout << "[ figures  ] slowest punch line during the waits " << slowestLine << " ms; stop during the "
                  << click.button << " wait " << stopping.elapsed() << " ms" << std::endl;
    }

    qint64 slowestLine = 0;

    SlowServer server;
    StationRig rig{server.hostPort()};
};

TEST_F(OperatorWait, RosterRefreshWaitsBesideTheWindowAndAStopDuringTheClockSyncEndsInTime) {
    ASSERT_TRUE(rig.startStation(QProcessEnvironment::systemEnvironment(), kOperatedStation));
    ASSERT_TRUE(clickAndWait(kRoster));
    QElapsedTimer answered;
    answered.start();
    punchesShowWithinASecond(0);
    ASSERT_TRUE(pumpUntil([&] { return count(QStringLiteral("box: Data Pegawai Sudah Diperrbaharui")) == 1; }, 15s))
        << station().lines().join(u'\n').toStdString();
    EXPECT_GE(answered.elapsed(), 6000) << "the server's 8 s were not waited for";
    // The count line follows the box's closing.
    EXPECT_TRUE(pumpUntil(
        [&] { return count(QStringLiteral("activity: Data Pegawai diperbaharui dari server: 2 pegawai.")) == 1; }, 5s))
        << station().lines().join(u'\n').toStdString();

    ASSERT_TRUE(clickAndWait(kClock));
    punchesShowWithinASecond(3);
    stopsWithinItsBound(kClock);
}

TEST_F(OperatorWait, ClockSyncWaitsBesideTheWindowAndAStopDuringTheRosterRefreshEndsInTime) {
    ASSERT_TRUE(rig.startStation(QProcessEnvironment::systemEnvironment(), kOperatedStation));
    ASSERT_TRUE(clickAndWait(kClock));
    punchesShowWithinASecond(10);
    ASSERT_TRUE(pumpUntil([&] { return count(QStringLiteral("box: Waktu sudah disinkronisasi..")) == 1; }, 20s))
        << station().lines().join(u'\n').toStdString();
    EXPECT_EQ(rig.sim().countOutput(QStringLiteral("op clock")), 1);

    ASSERT_TRUE(clickAndWait(kRoster));
    punchesShowWithinASecond(13);
    stopsWithinItsBound(kRoster);
}

}  // namespace
}  // namespace station::testing
