#include "monitor_window.h"
#include "event_loop.h"
#include "indicator_words.h"
#include "log_box_widget.h"
#include "monitor_words.h"
#include "reachability_checks.h"
#include "recording_log.h"
#include "station_schedule.h"

#include <QMetaObject>
#include <QSet>
#include <QTimer>

#include <memory>

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::RecordingLog;

// Fires a timer as its interval would, through its own timeout signal, so the wiring is tested too.
void fire(QTimer* timer) {
    ASSERT_NE(timer, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
}

// The monitor as the station builds it: the hidden window with its log, the checks writing there, and the
// schedule's two check ticks.
class MonitorWindowTest : public ::testing::Test {
protected:
    // The monitor's load and unload, in the station's order.
    void load() {
        checks = std::make_unique<ReachabilityChecks>(settings, QString(), state, window.monitorLog(), activityLog,
                                                      checkWords);
        checks->onLoad();
        schedule.startChecks();
    }
    void unload() {
        schedule.stopChecks();
        checks.reset();
    }

    // The boxes' words for the state as it is now.
    QString terminalWord() const { return terminalReachabilityWord(state.state().terminals[0].reach); }
    QString linkWord() const { return linkStateWord(state.state().terminals[0].linkUp); }
    QString serverWord() const { return serverReachabilityWord(state.state().server); }

    QTimer* timer(StationSchedule::Tick tick) { return &schedule.timer(tick); }
    LogBoxWidget* text1() { return window.findChild<LogBoxWidget*>(QStringLiteral("Text1")); }

    // Empty host texts fail the lookup on this machine at once and send nothing to the network.
    Settings settings;
    LiveState state;
    RecordingLog activityLog;
    MonitorWords checkWords;
    MonitorWindow window;
    std::unique_ptr<ReachabilityChecks> checks;
    StationSchedule schedule{{.serverCheck = [this] { checks->onServerTick(); },
                              .terminals = {{.terminalCheck = [this] { checks->onTerminalTick(); }}}},
                             activityLog};
};

TEST_F(MonitorWindowTest, IsTheHiddenForm3) {
    EXPECT_EQ(window.objectName(), QStringLiteral("Form3"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Koneksitas"));
    EXPECT_TRUE(window.isWindow());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(window.pos(), QPoint(275, 168));
    EXPECT_EQ(window.size(), QSize(184, 273));

    LogBoxWidget* log = text1();
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->geometry(), QRect(16, 8, 153, 209));
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    load();
    EXPECT_TRUE(window.isHidden());
}

TEST_F(MonitorWindowTest, LoadChecksTheTerminalAndStartsBothTimers) {
    QTimer* timer1 = timer(StationSchedule::Tick::TerminalCheck);
    QTimer* timer2 = timer(StationSchedule::Tick::ServerCheck);
    ASSERT_NE(timer1, nullptr);
    ASSERT_NE(timer2, nullptr);
    EXPECT_EQ(timer1->interval(), 10000);
    EXPECT_EQ(timer2->interval(), 10000);
    EXPECT_FALSE(timer1->isActive());

    load();
    EXPECT_TRUE(timer1->isActive());
    EXPECT_TRUE(timer2->isActive());
    EXPECT_EQ(terminalWord(), QStringLiteral("ping ERROR"));
    EXPECT_EQ(linkWord(), QStringLiteral("ERROR"));
    EXPECT_EQ(serverWord(), QStringLiteral("ERROR"));
    EXPECT_EQ(text1()->lines(), QStringList{QStringLiteral("ping ERROR")});

    // The ticks' checks run beside the window; their lines come when they end, the terminal's first since it
    // started first and both fail at once.
    fire(timer1);
    EXPECT_EQ(text1()->lines().size(), 1) << "a tick's check must not run on the window's thread";
    fire(timer2);
    testing::spinUntil([&] { return text1()->lines().size() >= 3; }, std::chrono::seconds(5));
    const QStringList lines = text1()->lines();
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()), (QSet<QString>{"ping ERROR", "ping error", "error"}));
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(serverWord(), QStringLiteral("error"));
    EXPECT_EQ(linkWord(), QStringLiteral("ERROR"));
    EXPECT_TRUE(state.state().server.note.contains(QStringLiteral("Alamat belum diisi")))
        << state.state().server.note.toStdString();
    EXPECT_TRUE(activityLog.lines.isEmpty());

    unload();
    EXPECT_FALSE(timer1->isActive());
    EXPECT_FALSE(timer2->isActive());
}

}  // namespace
}  // namespace station
