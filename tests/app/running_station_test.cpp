// A second start on a folder finds the station that runs there: its window comes forward, or it says it has none.

#include "running_station.h"

#include "event_loop.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <future>

namespace station {
namespace {

using namespace std::chrono_literals;

// The second start asks from a thread of its own while this one, the running station's, serves the event loop.
RunningStation::Reply askBeside(const QString& folder) {
    std::future<RunningStation::Reply> reply =
        std::async(std::launch::async, [folder] { return RunningStation::askToShow(folder, 2000ms); });
    EXPECT_TRUE(testing::spinUntil([&reply] { return reply.wait_for(0ms) == std::future_status::ready; }));
    return reply.get();
}

TEST(RunningStation, ASecondStartBringsTheWindowForward) {
    QTemporaryDir folder;
    QWidget window;
    window.showMinimized();
    RunningStation running(folder.path(), window, true);
    ASSERT_TRUE(running.isListening());
    const RunningStation::Reply reply = askBeside(folder.path());
    EXPECT_EQ(reply.answer, RunningStation::Answer::Raised);
    EXPECT_EQ(reply.where, QString::fromLocal8Bit(qgetenv("DISPLAY")));
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.isVisible());
}

TEST(RunningStation, AStationWithoutAWindowSaysSo) {
    QTemporaryDir folder;
    QWidget window;
    RunningStation running(folder.path(), window, false);
    EXPECT_EQ(askBeside(folder.path()).answer, RunningStation::Answer::NoWindow);
    EXPECT_FALSE(window.isVisible());
}

// A socket left by a station that died is no answer, and the next station to hold the lock listens in its place.
TEST(RunningStation, NobodyAnsweringIsNoAnswerAndALeftoverSocketIsReplaced) {
    QTemporaryDir folder;
    EXPECT_EQ(RunningStation::askToShow(folder.path(), 500ms).answer, RunningStation::Answer::None);
    QWidget window;
    {
        RunningStation first(folder.path(), window, false);
        ASSERT_TRUE(first.isListening());
    }
    QFile leftover(folder.filePath(QString::fromLatin1(kStationSocketFile)));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    RunningStation next(folder.path(), window, false);
    EXPECT_TRUE(next.isListening());
    EXPECT_EQ(askBeside(folder.path()).answer, RunningStation::Answer::NoWindow);
}

}  // namespace
}  // namespace station
