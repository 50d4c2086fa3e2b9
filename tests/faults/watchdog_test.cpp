// The station under a service manager's watchdog (a systemd unit of Type=notify with WatchdogSec=), the manager
// played by a notify socket the test reads: READY=1 once the station has started, WATCHDOG=1 from the window's
// thread at half the period while that thread runs, none while it is held, STOPPING=1 at a clean stop.

#include "fault_rig.h"
#include "notify_socket.h"
#include "store.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

// Short, so that a held thread shows within seconds; a tick every second.
constexpr auto kWatchdogPeriod = 2s;

// The longest time between two WATCHDOG=1 among the notices from `from` on, and how many there were.
struct Ticks {
    int count = 0;
    std::chrono::milliseconds longestGap{0};
};

Ticks ticksOf(const QList<NotifySocket::Notice>& notices, NotifySocket::Clock::time_point from,
              NotifySocket::Clock::time_point to) {
    Ticks ticks;
    std::optional<NotifySocket::Clock::time_point> last;
    for (const NotifySocket::Notice& notice : notices) {
        if (notice.text != "WATCHDOG=1" || notice.at < from || notice.at > to) {
            continue;
        }
        ++ticks.count;
        if (last) {
            ticks.longestGap =
                std::max(ticks.longestGap, std::chrono::duration_cast<std::chrono::milliseconds>(notice.at - *last));
        }
        last = notice.at;
    }
    return ticks;
}

// The window's thread is held the way a real station's can be, with every other thread running on: a punch comes
// while another connection holds the database's write lock, and the punch's insert, on the window's thread, waits
// for it (up to the store's 5 s busy bound) before it gives up. Meanwhile no notice comes for longer than the
// period, so the manager would restart the station; the process itself never stopped.
TEST(StationUnderWatchdog, WindowThreadHeldLongerThanThePeriodStopsTheNotices) {
    NotifySocket manager;
    StationRig rig(QStringLiteral("127.0.0.1:1"));
    ASSERT_TRUE(rig.startStation(manager.environment(kWatchdogPeriod)));
    const qsizetype ready = manager.waitFor("READY=1", 10s);
    ASSERT_EQ(ready, 0) << "READY=1 comes first";

    // Running: a notice every half period, never a gap as long as the period.
    const NotifySocket::Clock::time_point watched = NotifySocket::Clock::now();
    pumpUntil([] { return false; }, 4s, 100ms);
    const Ticks running = ticksOf(manager.notices(), watched, NotifySocket::Clock::now());
    EXPECT_GE(running.count, 3);
    EXPECT_LT(running.longestGap, kWatchdogPeriod) << running.longestGap.count() << " ms";

    StatusOr<std::unique_ptr<Store>> writer = Store::openStore(rig.folder());
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->beginTransaction());
    ASSERT_TRUE((*writer)->insertPunch({QStringLiteral("2026-1-1"), QStringLiteral("held")}));
    const NotifySocket::Clock::time_point held = NotifySocket::Clock::now();
    const QDateTime now = QDateTime::currentDateTime();
    rig.sim().send(Punch{QStringLiteral("301"), now.addMSecs(-now.time().msec())}.command());
    ASSERT_TRUE(rig.station().waitForActivity(QStringLiteral("GAGAL disimpan"), 20s))
        << rig.station().activity().join(u'\n').toStdString();
    (*writer)->rollbackTransaction();
    EXPECT_TRUE(rig.station().running());

    // Free again, it ticks again. The gap that spans the hold, from the last tick before it to the first after.
    const qsizetype after = manager.notices().size();
    const qsizetype resumed = manager.waitFor("WATCHDOG=1", 5s, after);
    ASSERT_GE(resumed, after);
    const Ticks acrossTheHold = ticksOf(manager.notices(), held - kWatchdogPeriod, manager.notices()[resumed].at);
    EXPECT_GT(acrossTheHold.longestGap, kWatchdogPeriod) << acrossTheHold.longestGap.count() << " ms";

    // A clean stop says so.
    EXPECT_EQ(rig.station().stop(), 0);
    EXPECT_GT(manager.waitFor("STOPPING=1", 5s, after), resumed);
    const QList<NotifySocket::Notice> notices = manager.notices();
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](const NotifySocket::Notice& n) { return n.text == "READY=1"; }),
              1);
}

}  // namespace
}  // namespace station::testing
