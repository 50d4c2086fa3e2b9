/*
 * Runs Resolver against lookup functions supplied by the tests, so that delays, failures and the
 * number of lookups are under their control; the last test uses a default Resolver on localhost
 * instead. HeldNameService blocks inside the lookup until it is released, which is how timeouts,
 * stops and the cap on abandoned lookups are provoked. neverCalled() fails at once and counts its
 * calls. A lookup can outlive the resolve() that started it, so what the held lookups use is
 * shared by pointer.
 */
#include "resolver.h"
#include "status_words.h"
#include "stop_signal.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace station {
namespace {

using namespace std::chrono_literals;

// A name service the test controls: every lookup waits until released (or a few seconds, so that no thread
// outlives the test by much), then answers with 10.0.0.5.
struct HeldNameService {
    // `hold` is guarded by the mutex. `calls` is atomic because the tests read it without the lock
    // while abandoned lookups may still be running.
    struct Shared {
        std::mutex mutex;
        std::condition_variable released;
        bool hold = true;
        std::atomic<int> calls{0};
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    Resolver::Function function() const {
        // Captures a copy of the pointer, not `this`, so a lookup still waiting after its caller
        // gave up keeps the state alive when the service object is gone.
        return [shared = shared](const QByteArray&, Resolver::Family) {
            // Counted before the wait, so a lookup that is still held is already included.
            ++shared->calls;
            std::unique_lock lock(shared->mutex);
            // The predicate covers spurious wake-ups and a release that came before the wait
            // began.
            shared->released.wait_for(lock, 5s, [&] { return !shared->hold; });
            Resolution r;
            r.addresses = {QByteArrayLiteral("10.0.0.5")};
            return r;
        };
    }
    void release() {
        // Changing the flag under the mutex keeps a waiter from missing the notification between
        // its test of the flag and its sleep.
        std::lock_guard lock(shared->mutex);
        shared->hold = false;
        shared->released.notify_all();
    }
    // Frees the waiting lookups on every way out of a test, including a failed ASSERT.
    ~HeldNameService() { release(); }
};

// Despite its name it also serves as a lookup that fails. The counter is held by reference and
// must outlive the lookups.
Resolver::Function neverCalled(std::atomic<int>& calls) {
    return [&calls](const QByteArray&, Resolver::Family) {
        ++calls;
        return Resolution::failed(HOST_NOT_FOUND, LookupCause::NotFound, "server.example", QStringLiteral("asked"));
    };
}

TEST(Resolver, NumericHostsNeverAskTheNameService) {
    struct Case {
        const char* host;
        Resolver::Family family;
        int code;
        const char* address;
    };
    // A null address marks the case that must fail: "::1" is a number, but not an IPv4 one, and
    // even that is settled without a lookup.
    const Case cases[] = {
        {"127.0.0.1", Resolver::Family::Any, 0, "127.0.0.1"},
        {"10.0.0.5", Resolver::Family::IPv4, 0, "10.0.0.5"},
        {"::1", Resolver::Family::Any, 0, "::1"},
        {"[::1]", Resolver::Family::Any, 0, "::1"},
        {"127.1", Resolver::Family::IPv4, 0, "127.0.0.1"},   // the classic short form
        {"0x7f.1", Resolver::Family::IPv4, 0, "127.0.0.1"},  // and the hexadecimal one
        {"::1", Resolver::Family::IPv4, Resolution::kNoAddress, nullptr},
    };
    std::atomic<int> calls{0};
    const Resolver resolver(neverCalled(calls));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const Resolution found = resolver.resolve(c.host, c.family);
        EXPECT_EQ(found.code, c.code);
        if (c.address != nullptr) {
            EXPECT_EQ(found.addresses, QList<QByteArray>{c.address});
        } else {
            EXPECT_TRUE(found.addresses.isEmpty());
        }
    }
    EXPECT_EQ(calls, 0);
}

TEST(Resolver, NameIsLookedUpAndItsAnswerOrFailureGivenBack) {
    HeldNameService service;
    // Released beforehand, so the lookup answers without waiting.
    service.release();
    EXPECT_EQ(Resolver(service.function()).resolve("server.example").addresses, QList<QByteArray>{"10.0.0.5"});

    std::atomic<int> calls{0};
    const Resolution failed = Resolver(neverCalled(calls)).resolve("server.example", Resolver::Family::IPv4);
    EXPECT_EQ(failed.code, HOST_NOT_FOUND);
    EXPECT_EQ(failed.failure.detail(), QStringLiteral("asked"));
    EXPECT_EQ(calls, 1);
}

TEST(Resolver, SilentNameServiceCostsTheBoundOrTheEarlierDeadline) {
    HeldNameService service;
    const Resolver resolver(service.function(), 300ms);
    QElapsedTimer timer;
    timer.start();
    const Resolution bounded = resolver.resolve("server.example");
    const qint64 boundedMs = timer.elapsed();
    EXPECT_EQ(bounded.code, Resolution::kTimedOut);
    EXPECT_TRUE(describeStatus(bounded.failure).contains(QStringLiteral("server.example")))
        << describeStatus(bounded.failure).toStdString();
    // The lower limit allows 10 ms below the bound, the upper one 500 ms of scheduling delay above
    // it.
    EXPECT_GE(boundedMs, 290);
    EXPECT_LT(boundedMs, 300 + 500);

    timer.restart();
    // The deadline lies 50 ms ahead, before the 300 ms bound; returning in under 250 ms shows that
    // the deadline ended the wait.
    const Resolution early =
        resolver.resolve("server.example", Resolver::Family::Any, nullptr, Resolver::Clock::now() + 50ms);
    EXPECT_EQ(early.code, Resolution::kTimedOut);
    EXPECT_LT(timer.elapsed(), 250);
}

TEST(Resolver, StopEndsAWaitingLookupAndPreventsANewOne) {
    HeldNameService service;
    // Neither this bound nor the service's own 5 s wait can end the call within the second allowed
    // below, so only the stop can.
    const Resolver resolver(service.function(), 10s);
    StopSignal stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.raise();
    });
    QElapsedTimer timer;
    timer.start();
    const Resolution stopped = resolver.resolve("server.example", Resolver::Family::Any, &stop);
    stopper.join();
    EXPECT_EQ(stopped.code, Resolution::kStopped);
    EXPECT_LT(timer.elapsed(), 1000);

    // The signal stays raised, so the calls below start with the stop already given.
    const int before = service.shared->calls;
    EXPECT_EQ(resolver.resolve("server.example", Resolver::Family::Any, &stop).code, Resolution::kStopped);
    EXPECT_EQ(service.shared->calls, before) << "a stopped station must not start a lookup";
    EXPECT_EQ(resolver.resolve("127.0.0.1", Resolver::Family::Any, &stop).code, 0) << "numbers need no lookup";
}

// A name service that never answers must not pile up a thread per attempt.
TEST(Resolver, AbandonedLookupsAreCappedAndTheCapClearsOnceTheyEnd) {
    HeldNameService service;
    // Each attempt gives up after about 10 ms while its lookup stays held for up to 5 s, so the
    // abandoned ones pile up.
    const Resolver resolver(service.function(), 10ms);
    int busy = 0;
    // Ends at the first kBusy. If 20 attempts never met the cap, `busy` would stay 0 and the check
    // below would fail.
    for (int i = 0; i < 20 && busy == 0; ++i) {
        busy += resolver.resolve("server.example").code == Resolution::kBusy ? 1 : 0;
    }
    EXPECT_EQ(busy, 1);
    const int calls = service.shared->calls;
    EXPECT_LT(calls, 20);

    service.release();
    QElapsedTimer timer;
    timer.start();
    Resolution later;
    // Released lookups need a moment to end, so kBusy is accepted for up to 5 s before the test
    // fails.
    do {
        std::this_thread::sleep_for(10ms);
        later = Resolver(service.function(), 2s).resolve("server.example");
    } while (later.code == Resolution::kBusy && timer.elapsed() < 5000);
    EXPECT_TRUE(later.found()) << describeStatus(later.failure).toStdString();
}

// localhost is answered from the hosts file: no query leaves the machine.
TEST(Resolver, SystemLookupFindsLocalhost) {
    for (Resolver::Family family : {Resolver::Family::Any, Resolver::Family::IPv4}) {
        const Resolution found = Resolver().resolve("localhost", family);
        if (!found.found()) {
            GTEST_SKIP() << "localhost does not resolve on this machine (no /etc/hosts?): "
                         << describeStatus(found.failure).toStdString();
        }
        EXPECT_TRUE(found.addresses.contains("127.0.0.1") || found.addresses.contains("::1"));
        if (family == Resolver::Family::IPv4) {
            // "::1" would be an answer of the wrong family here, even where the hosts file lists
            // it.
            EXPECT_FALSE(found.addresses.contains("::1"));
        }
    }
}

}  // namespace
}  // namespace station
