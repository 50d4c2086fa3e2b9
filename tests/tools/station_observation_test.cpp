// What status sees of a station folder, in this process and on the test's clock, so that ages are exact.

#include "station_observation.h"
#include "attendance_record.h"
#include "db_probe.h"
#include "fake_clock.h"
#include "reporting_station.h"
#include "status_words.h"
#include "store.h"
#include "temp_station.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::testing;
using namespace std::chrono_literals;

namespace {

Punch punchAt(const QString& enroll, const QDateTime& when) {
    const QDate d = when.date();
    const QTime t = when.time();
    return {enroll, {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()}, QStringLiteral("U1")};
}

// Stores a live punch stamped `stamped` by the terminal and stored `storedAt` by the station; its row's ID.
qint64 addPunch(const QString& folder, Store& store, const QString& enroll, const QDateTime& stamped,
                const QDateTime& storedAt, bool accepted) {
    const std::optional<StoredPunch> punch = buildRealtimePunch(punchAt(enroll, stamped));
    EXPECT_TRUE(punch);
    EXPECT_TRUE(store.insertPunch(*punch));
    const qint64 id = store.lastRowId().value();
    if (accepted) {
        EXPECT_TRUE(store.markAccepted(id));
    }
    execSql(folder,
            QStringLiteral("UPDATE tbstored SET at = %1 WHERE ID = %2").arg(storedAt.toSecsSinceEpoch()).arg(id));
    return id;
}

}  // namespace

// How long a punch has waited is counted from when this station stored it, by the clock status reads, never from
// the date the terminal gave it.
TEST(StationObservation, PendingAgeIsCountedExactlyFromWhenThePunchWasStored) {
    FakeClock clock;
    const QDateTime now = clock.now();
    TempStation folder;
    qint64 waiting = 0;
    {
        StatusOr<std::unique_ptr<Store>> store = Store::openStore(folder.folder());
        ASSERT_TRUE(store) << describeStatus(store.status()).toStdString();
        ASSERT_TRUE(
            (*store)->replaceRoster({{QStringLiteral("1"), QStringLiteral("A"), {}, {}, QStringLiteral("11")}}));
        addPunch(folder.folder(), **store, QStringLiteral("11"), now.addSecs(-3 * 3600), now.addSecs(-3 * 3600), true);
        // Stamped a year ahead by a terminal whose clock runs fast, stored 90 minutes ago: the oldest.
        waiting = addPunch(folder.folder(), **store, QStringLiteral("21"), now.addDays(365), now.addSecs(-5400), false);
        // Stamped years back by a clock running behind, stored a minute ago.
        addPunch(folder.folder(), **store, QStringLiteral("22"), QDateTime(QDate(2020, 1, 2), QTime(8, 0)),
                 now.addSecs(-60), false);
    }
    ReportingStation running(folder.folder());
    running.write(running.healthyReport(now));

    const auto look = [&] {
        StationLook seen = observeStation(folder.folder(), clock, QStringLiteral("pc-01"), QStringLiteral("1.0.0"));
        EXPECT_TRUE(seen.seen.errors.isEmpty()) << seen.seen.errors.join(u'\n').toStdString();
        return seen;
    };
    StationLook seen = look();
    EXPECT_EQ(seen.seen.now, now);
    ASSERT_TRUE(seen.seen.health && seen.seen.health->oldestPending);
    EXPECT_EQ(seen.seen.health->oldestPending->enrollNumber, QStringLiteral("21"));
    EXPECT_EQ(seen.seen.health->oldestPending->storedAt, now.addSecs(-5400));
    Verdict verdict = judgeStation(seen.seen, StatusLimits{});
    EXPECT_EQ(verdict.state, Severity::Warning);
    EXPECT_EQ(verdict.oldestPendingAgeSeconds, 5400);
    const QString summary = summaryLine(seen.seen, verdict, StatusLimits{});
    EXPECT_TRUE(summary.startsWith(QStringLiteral("ATTENDANCE WARNING - a punch has waited 1 h 30 min")))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral(" oldest_pending_age=5400s;3600;;0 "))) << summary.toStdString();

    // The age grows with the clock, to the second.
    clock.advance(10min + 1s);
    running.write(running.healthyReport(clock.now()));
    seen = look();
    EXPECT_EQ(judgeStation(seen.seen, StatusLimits{}).oldestPendingAgeSeconds, 6001);
    EXPECT_TRUE(prometheusText(seen.seen, judgeStation(seen.seen, StatusLimits{}))
                    .contains("attendance_station_oldest_pending_age_seconds{unit=\"U1\",host=\"pc-01\","
                              "version=\"1.0.0\""));

    // The punch from the future, stored just now, has waited nothing; the next oldest, its minute and the ten.
    execSql(
        folder.folder(),
        QStringLiteral("UPDATE tbstored SET at = %1 WHERE ID = %2").arg(clock.now().toSecsSinceEpoch()).arg(waiting));
    seen = look();
    verdict = judgeStation(seen.seen, StatusLimits{});
    EXPECT_EQ(verdict.state, Severity::Ok);
    EXPECT_EQ(seen.seen.health->oldestPending->enrollNumber, QStringLiteral("22"));
    EXPECT_EQ(verdict.oldestPendingAgeSeconds, 60 + 601);
}
