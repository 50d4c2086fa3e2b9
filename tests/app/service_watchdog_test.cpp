// The station's notices to the service manager, from a watchdog object on the test's thread (as on the window's),
// read from a notify socket the test plays.

#include "service_watchdog.h"
#include "event_loop.h"
#include "notify_socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

using namespace station;
using namespace station::testing;
using namespace std::chrono_literals;

namespace {

// Sets the process's environment for one case and puts it back afterwards.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const QProcessEnvironment& wanted) {
        for (const char* name : {"NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID"}) {
            m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
            const QString key = QString::fromLatin1(name);
            if (wanted.contains(key)) {
                qputenv(name, wanted.value(key).toLocal8Bit());
            } else {
                qunsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const Saved& saved : m_saved) {
            if (saved.set) {
                qputenv(saved.name, saved.value);
            } else {
                qunsetenv(saved.name);
            }
        }
    }

private:
    struct Saved {
        const char* name;
        QByteArray value;
        bool set;
    };
    QList<Saved> m_saved;
};

int countOf(const QList<NotifySocket::Notice>& notices, const QByteArray& text) {
    return static_cast<int>(
        std::count_if(notices.begin(), notices.end(), [&](const NotifySocket::Notice& n) { return n.text == text; }));
}

}  // namespace

TEST(ServiceWatchdog, WithoutANotifySocketItDoesNothing) {
    const ScopedEnvironment none{QProcessEnvironment()};
    ServiceWatchdog watchdog;
    EXPECT_FALSE(watchdog.isManaged());
    EXPECT_EQ(watchdog.interval(), 0ms);
    watchdog.ready();
    watchdog.stopping();
}

// The ticks come from the event loop of the thread the watchdog lives on: while that thread is held, none come, and
// they come again when it runs again, so that a window that hangs is told apart from one that runs.
TEST(ServiceWatchdog, TicksAtHalfThePeriodFromItsOwnThreadOnly) {
    NotifySocket manager;
    const ScopedEnvironment managed(manager.environment(400ms));
    ServiceWatchdog watchdog;
    EXPECT_TRUE(watchdog.isManaged());
    EXPECT_EQ(watchdog.interval(), 200ms);
    EXPECT_TRUE(manager.notices().isEmpty()) << "nothing before it is ready";

    watchdog.ready();
    const qsizetype readyAt = manager.waitFor("READY=1", 5s);
    ASSERT_EQ(readyAt, 0);
    ASSERT_GT(manager.waitFor("WATCHDOG=1", 5s, readyAt), readyAt);
    ASSERT_GT(manager.waitFor("WATCHDOG=1", 5s, manager.notices().size()), 0);

    // The thread held for five intervals: no tick meanwhile.
    const NotifySocket::Clock::time_point held = NotifySocket::Clock::now();
    std::this_thread::sleep_for(1s);
    const NotifySocket::Clock::time_point released = NotifySocket::Clock::now();
    for (const NotifySocket::Notice& notice : manager.notices()) {
        EXPECT_FALSE(notice.at > held + 50ms && notice.at < released) << notice.text.toStdString();
    }
    const qsizetype before = manager.notices().size();
    ASSERT_GE(manager.waitFor("WATCHDOG=1", 5s, before), before) << "ticks again once the thread runs";

    watchdog.stopping();
    const qsizetype stoppingAt = manager.waitFor("STOPPING=1", 5s);
    ASSERT_GT(stoppingAt, 0);
    spinFor(3 * watchdog.interval());
    EXPECT_EQ(manager.notices().size(), stoppingAt + 1) << "no tick after STOPPING=1";
}

TEST(ServiceWatchdog, ReadyWithoutTicksWhenTheManagerKeepsNoWatchdogOnIt) {
    NotifySocket manager;
    const struct {
        const char* what;
        QProcessEnvironment environment;
    } cases[] = {
        {"no WatchdogSec=", manager.environment(0ms)},
        {"a watchdog on another process",
         [&] {
             QProcessEnvironment environment = manager.environment(200ms);
             environment.insert(QStringLiteral("WATCHDOG_PID"), QString::number(::getpid() + 1));
             return environment;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype from = manager.notices().size();
        const ScopedEnvironment managed(c.environment);
        ServiceWatchdog watchdog;
        EXPECT_EQ(watchdog.interval(), 0ms);
        watchdog.ready();
        ASSERT_EQ(manager.waitFor("READY=1", 5s, from), from);
        watchdog.stopping();
        ASSERT_EQ(manager.waitFor("STOPPING=1", 5s, from), from + 1);
        EXPECT_EQ(countOf(manager.notices().mid(from), "WATCHDOG=1"), 0);
    }
}
