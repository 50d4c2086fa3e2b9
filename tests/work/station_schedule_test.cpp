#include "station_schedule.h"

#include "recording_log.h"

#include <QMetaObject>

#include <stdexcept>

#include <gtest/gtest.h>

namespace station {
namespace {

using testing::RecordingLog;
using Tick = StationSchedule::Tick;

constexpr Tick kAll[] = {Tick::Repaint, Tick::Rearm,         Tick::Connect,
                         Tick::Upload,  Tick::TerminalCheck, Tick::ServerCheck};

// A schedule whose every handler notes its tick's name; the ticks are fired, never waited for.
class StationScheduleTest : public ::testing::Test {
protected:
    std::function<void()> note(const char* name) {
        return [this, name] { calls.append(QString::fromLatin1(name)); };
    }
    void fire(Tick tick) { ASSERT_TRUE(QMetaObject::invokeMethod(&schedule.timer(tick), "timeout")); }
    QList<Tick> active() {
        QList<Tick> running;
        for (Tick tick : kAll) {
            if (schedule.timer(tick).isActive()) {
                running.append(tick);
            }
        }
        return running;
    }

    QStringList calls;
    RecordingLog log;
    StationSchedule schedule{{note("repaint"),
                              note("upload"),
                              note("server check"),
                              {{note("rearm"), note("connect"), note("terminal check")}}},
                             log};
};

TEST_F(StationScheduleTest, EachTimerHasItsWindowsNameAndPeriodAndCallsItsHandler) {
    const struct {
        Tick tick;
        const char* name;
        int intervalMs;
        const char* calls;
    } cases[] = {
        {Tick::Repaint, "Form1.Timer5", 3500, "repaint"},
        {Tick::Rearm, "Form1.Timer1", 5000, "rearm"},
        {Tick::Connect, "Form1.Timer3", 5000, "connect"},
        {Tick::Upload, "Form1.Timer4", 15000, "upload"},
        {Tick::TerminalCheck, "Form3.Timer1", 10000, "terminal check"},
        {Tick::ServerCheck, "Form3.Timer2", 10000, "server check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QTimer& timer = schedule.timer(c.tick);
        EXPECT_EQ(timer.objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(timer.interval(), c.intervalMs);
        EXPECT_FALSE(timer.isSingleShot());
        calls.clear();
        fire(c.tick);
        EXPECT_EQ(calls, QStringList{QString::fromLatin1(c.calls)});
    }
    EXPECT_TRUE(log.lines.isEmpty());
}

// The monitor's two run from its load, the main window's four from its showing; the main window's unload ends its
// four first and the monitor's unload its two, in the station's order.
TEST_F(StationScheduleTest, RunsFromTheLoadsAndEndsAtTheUnloads) {
    EXPECT_TRUE(active().isEmpty()) << "nothing ticks before the start-up has finished";
    schedule.startChecks();
    EXPECT_EQ(active(), (QList<Tick>{Tick::TerminalCheck, Tick::ServerCheck}));
    schedule.start();
    EXPECT_EQ(active(), QList<Tick>(std::begin(kAll), std::end(kAll)));
    schedule.stop();
    EXPECT_EQ(active(), (QList<Tick>{Tick::TerminalCheck, Tick::ServerCheck}));
    schedule.stopChecks();
    EXPECT_TRUE(active().isEmpty());
    EXPECT_TRUE(calls.isEmpty()) << "starting and stopping calls no handler";
}

// Each terminal has its own three timers, under the first one's names with its number after them; each calls that
// terminal's handler, and they start and stop with the others of their window.
TEST(StationScheduleTerminals, EachTerminalHasItsOwnThreeTimers) {
    QStringList calls;
    const auto note = [&calls](const QString& name) { return [&calls, name] { calls.append(name); }; };
    StationSchedule::Handlers handlers;
    for (const char* terminal : {"A", "B", "C"}) {
        const QString t = QString::fromLatin1(terminal);
        handlers.terminals.push_back({note(t + QStringLiteral(" rearm")), note(t + QStringLiteral(" connect")),
                                      note(t + QStringLiteral(" check"))});
    }
    RecordingLog log;
    StationSchedule schedule(std::move(handlers), log);
    ASSERT_EQ(schedule.terminalCount(), 3);
    const struct {
        Tick tick;
        int terminal;
        const char* name;
        const char* calls;
    } cases[] = {
        {Tick::Rearm, 0, "Form1.Timer1", "A rearm"},         {Tick::Connect, 0, "Form1.Timer3", "A connect"},
        {Tick::TerminalCheck, 0, "Form3.Timer1", "A check"}, {Tick::Rearm, 1, "Form1.Timer1#2", "B rearm"},
        {Tick::Connect, 2, "Form1.Timer3#3", "C connect"},   {Tick::TerminalCheck, 2, "Form3.Timer1#3", "C check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTimer& timer = schedule.timer(c.tick, c.terminal);
        EXPECT_EQ(timer.objectName(), QString::fromLatin1(c.name));
        EXPECT_EQ(timer.interval(), c.tick == Tick::TerminalCheck ? 10000 : 5000);
        calls.clear();
        ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout"));
        EXPECT_EQ(calls, QStringList{QString::fromLatin1(c.calls)});
    }
    // The station's own ticks are one each, whichever terminal is named.
    EXPECT_EQ(&schedule.timer(Tick::Upload, 2), &schedule.timer(Tick::Upload));

    schedule.startChecks();
    EXPECT_TRUE(schedule.timer(Tick::TerminalCheck, 2).isActive());
    EXPECT_FALSE(schedule.timer(Tick::Connect, 2).isActive());
    schedule.start();
    for (int terminal = 0; terminal < 3; ++terminal) {
        EXPECT_TRUE(schedule.timer(Tick::Rearm, terminal).isActive()) << terminal;
        EXPECT_TRUE(schedule.timer(Tick::Connect, terminal).isActive()) << terminal;
    }
    schedule.stop();
    schedule.stopChecks();
    for (int terminal = 0; terminal < 3; ++terminal) {
        for (Tick tick : {Tick::Rearm, Tick::Connect, Tick::TerminalCheck}) {
            EXPECT_FALSE(schedule.timer(tick, terminal).isActive()) << terminal;
        }
    }
}

// The punches still come in: a handler's unexpected failure is told once per tick and the ticks go on.
TEST_F(StationScheduleTest, AFailingHandlerIsToldAndTheTicksGoOn) {
    int uploads = 0;
    StationSchedule::Handlers handlers;
    handlers.uploadTick = [&uploads] {
        ++uploads;
        throw std::runtime_error("disk on fire");
    };
    StationSchedule failing(std::move(handlers), log);
    failing.start();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QMetaObject::invokeMethod(&failing.timer(Tick::Upload), "timeout"));
    }
    // A tick without a handler does nothing.
    ASSERT_TRUE(QMetaObject::invokeMethod(&failing.timer(Tick::Connect), "timeout"));
    EXPECT_EQ(uploads, 2);
    EXPECT_EQ(log.texts(),
              QStringList(2, QStringLiteral("Kesalahan tak terduga: disk on fire. Stasiun tetap berjalan.")));
    EXPECT_TRUE(failing.timer(Tick::Upload).isActive());
}

}  // namespace
}  // namespace station
