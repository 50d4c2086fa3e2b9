// How station-setup status judges what it read from a folder, case by case, without a process.

#include "station_verdict.h"

#include <gtest/gtest.h>

#include <functional>

using namespace station;

namespace {

// Every time in these tests is an offset from this fixed instant, so no result depends on the real
// clock. The expected texts spell the outcome out: kNow minus 600 s is told as
// 2026-12-22T09:50:00+07:00. Moving the instant or its offset means rewriting those literals.
const QDateTime kNow(QDate(2026, 12, 22), QTime(10, 0, 0), Qt::OffsetFromUTC, 7 * 3600);
// The lock and the report both carry this PID in a healthy observation; a mismatch is what marks a
// state file as foreign. One expected text holds kPid + 1 as the literal 4712, so the two change
// together.
constexpr qint64 kPid = 4711;

// Sets what a well station would have written and leaves the rest at its defaults: nothing held
// back, refused or unstored. The "well" row relies on those defaults raising no problem.
StationReport healthyReport() {
    StationReport report;
    report.version = QStringLiteral("1.0.0");
    report.pid = kPid;
    report.started = kNow.addSecs(-3LL * 3600);
    report.terminalLink = {Reach::Up, report.started.addSecs(5), QString()};
    report.serverReach = {Reach::Up, report.started.addSecs(10), QString()};
    // The values are positional and the last two are both times. The messages take their "since"
    // and their duration from the fourth, the start of the run of this outcome, and not from the
    // third, so swapping them would still compile but shift the told times.
    report.lastUpload = {UploadOutcome::Accepted, QString(), kNow.addSecs(-30), report.started};
    // Kept apart from lastUpload because a later refusal replaces that one. The metrics test does
    // so and still expects kNow minus 30 s as the last accepted upload.
    report.lastAcceptedAt = kNow.addSecs(-30);
    // Five seconds old counts as fresh; the rows that need a stale file set this to 180 s ago.
    report.writtenAt = kNow.addSecs(-5);
    return report;
}

// Takes the two times of a punch separately: when the station stored it, as seconds before kNow,
// and the date the terminal stamped on it. The rows about wrong terminal clocks need them to
// disagree. The fixed figures 48, 61 and 4 reappear literally in the expected summary line and
// metrics.
StationHealth healthWithPending(qint64 storedSecondsAgo, const QDateTime& stamped) {
    StationHealth health;
    health.rosterSize = 48;
    health.punchesToday = 61;
    health.pendingRows = 4;
    // Both times are QDateTime, so their order matters and the compiler can't check it: the stamp
    // comes first, then the time of storing, from which the waiting is measured.
    health.oldestPending = PunchSummary{QStringLiteral("25"), stamped, kNow.addSecs(-storedSecondsAgo)};
    return health;
}

// A running station, well, with nothing pending.
StationObservation healthy() {
    // Returned by value, so a test may change its own copy freely. With errors and folderProblems
    // left empty, whatever the verdict finds comes from the change the test made.
    StationObservation seen;
    seen.folder = QStringLiteral("/home/kantor/.local/share/attendance-station");
    seen.now = kNow;
    // Held by the same PID that healthyReport() writes; only then does the report speak for the
    // running station.
    seen.lock = LockHolder{true, kPid};
    seen.report = healthyReport();
    // Filled by position: roster 48 and 61 punches today, as in healthWithPending(), and no oldest
    // pending punch. A member added in the middle of the struct would shift the values after it.
    seen.health = StationHealth{48, 61, 0, 0, std::nullopt, 0, std::nullopt, 0, QDateTime()};
    return seen;
}

// Table test: each row starts from the healthy observation and default limits, applies one change,
// and states the resulting severity and a piece of the first problem's text. Matching a piece lets
// a row pin the cause or the duration without repeating the whole message.
TEST(StationVerdict, EachTroubleHasItsState) {
    const struct {
        const char* what;
        // Gets the limits as well as the observation, so a row can keep a trouble the same and
        // move the bound it is judged by.
        std::function<void(StationObservation&, StatusLimits&)> change;
        // The severity of the whole verdict, which may differ from that of its first problem: with
        // an error reading the folder the state is UNKNOWN while the first problem is a CRITICAL
        // one.
        Severity state;
        const char* said;  // in the most severe problem; empty for none
    } cases[] = {
        {"well", [](StationObservation&, StatusLimits&) {}, Severity::Ok, ""},
        {"no station holds the lock", [](StationObservation& s, StatusLimits&) { s.lock->held = false; },
         Severity::Critical, "no station is running"},
        {"a running station without a state file", [](StationObservation& s, StatusLimits&) { s.report.reset(); },
         Severity::Warning, "writes no station-state.json"},
        {"a state file of another process", [](StationObservation& s, StatusLimits&) { s.report->pid = kPid + 1; },
         Severity::Critical, "is from PID 4712"},
        {"a state file not renewed for three minutes",
         [](StationObservation& s, StatusLimits&) { s.report->writtenAt = kNow.addSecs(-180); }, Severity::Critical,
         "has not renewed station-state.json for 3 min"},
        // A hung station whose clock ran ahead wrote a time that stays "fresh" until it comes.
        {"a state file stamped in 2099",
         [](StationObservation& s, StatusLimits&) {
             // An age reckoned as now minus this stamp is negative, so a check for "too old" alone
             // would take the file as fresh. The next row, 60 s ahead, shows that a small lead is
             // accepted.
             s.report->writtenAt = QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::OffsetFromUTC, 7 * 3600);
         },
         Severity::Critical, "station-state.json is stamped"},
        {"a state file stamped a minute ahead, within the bound",
         [](StationObservation& s, StatusLimits&) { s.report->writtenAt = kNow.addSecs(60); }, Severity::Ok, ""},
        // A stale file's refusal is old news: only its staleness is told.
        {"a stale file that says refused",
         [](StationObservation& s, StatusLimits&) {
             // Staleness and refusal are both CRITICAL, so the state can't tell which was judged;
             // the text of the first problem does.
             s.report->writtenAt = kNow.addSecs(-180);
             s.report->lastUpload = {UploadOutcome::Refused, QStringLiteral("HTTP 401"), kNow, kNow};
         },
         Severity::Critical, "has not renewed"},
        {"uploads refused",
         [](StationObservation& s, StatusLimits&) {
             // The told time is the start of the refusals, 600 s before 10:00:00, hence 09:50:00,
             // and not the latest attempt at 09:59:50.
             s.report->lastUpload = {UploadOutcome::Refused, QStringLiteral("HTTP 401, \"Unauthorized\""),
                                     kNow.addSecs(-10), kNow.addSecs(-600)};
         },
         Severity::Critical, "the server refuses the uploads (since 2026-12-22T09:50:00+07:00): HTTP 401"},
        // Within --max-down a silence is not CRITICAL; past --warn-down it is a WARNING, told the same way.
        {"the server silent for ten minutes, within the bound",
         [](StationObservation& s, StatusLimits&) {
             // 600 s is still a WARNING under the default limits while the 960 s of a later row is
             // CRITICAL, so the default for maxDownSeconds lies between the two.
             s.report->serverReach = {Reach::Down, kNow.addSecs(-600), {}};
         },
         Severity::Warning, "the server has not answered for 10 min (since 2026-12-22T09:50:00+07:00)"},
        {"the server silent for fifty seconds",
         [](StationObservation& s, StatusLimits&) {
             // Too short to be told: an empty expected text means no problem at all, not just a
             // milder one.
             s.report->serverReach = {Reach::Down, kNow.addSecs(-50), {}};
         },
         Severity::Ok, ""},
        {"the terminal link down for two minutes",
         [](StationObservation& s, StatusLimits&) {
             s.report->terminalLink = {Reach::Down, kNow.addSecs(-120), QStringLiteral("Connect fail")};
         },
         Severity::Warning,
         "the terminal link has been down for 2 min (since 2026-12-22T09:58:00+07:00): Connect fail"},
        {"the terminal link down for two minutes, warned after five",
         [](StationObservation& s, StatusLimits& l) {
             s.report->terminalLink = {Reach::Down, kNow.addSecs(-120), QStringLiteral("Connect fail")};
             // The same 120 s that is a WARNING in the row before now lies under the raised bound
             // of 300 s, and the problem disappears entirely.
             l.warnDownSeconds = 300;
         },
         Severity::Ok, ""},
        {"uploads without a reply for ninety seconds",
         [](StationObservation& s, StatusLimits&) {
             // Minutes are cut off, not rounded: 90 s reads "1 min", while the time beside it
             // keeps its seconds, 09:58:30.
             s.report->lastUpload = {UploadOutcome::NoReply, QStringLiteral("koneksi ditolak"), kNow.addSecs(-5),
                                     kNow.addSecs(-90)};
         },
         Severity::Warning,
         "the uploads have had no reply from the server for 1 min (since 2026-12-22T09:58:30+07:00)"},
        // The ping failing for two minutes is a WARNING; the uploads unanswered for twenty are told, CRITICAL.
        {"pings failing briefly, uploads unanswered for long",
         [](StationObservation& s, StatusLimits&) {
             // Two silences of different length: 120 s of failed pings and 1200 s of unanswered
             // uploads. The longer one has to decide both the state and the text, hence "20 min"
             // and not "2 min".
             s.report->serverReach = {Reach::Down, kNow.addSecs(-120), {}};
             s.report->lastUpload = {UploadOutcome::NoReply, QStringLiteral("koneksi ditolak"), kNow.addSecs(-5),
                                     kNow.addSecs(-1200)};
         },
         Severity::Critical, "no reply from the server for 20 min"},
        {"an empty roster", [](StationObservation& s, StatusLimits&) { s.health->rosterSize = 0; }, Severity::Warning,
         "the roster is empty"},
        // A folder no station runs on is CRITICAL for that; its empty roster shows nobody anything yet.
        {"an empty roster, no station running",
         [](StationObservation& s, StatusLimits&) {
             s.health->rosterSize = 0;
             s.lock->held = false;
         },
         Severity::Critical, "no station is running"},
        {"the server silent for sixteen minutes",
         [](StationObservation& s, StatusLimits&) {
             // 960 / 60 gives 16 min, and 10:00 less that gives 09:44. A cause that isn't empty
             // follows after a colon.
             s.report->serverReach = {Reach::Down, kNow.addSecs(-960), QStringLiteral("ping error")};
         },
         Severity::Critical, "the server has not answered for 16 min (since 2026-12-22T09:44:00+07:00): ping error"},
        {"the server silent for six minutes, bound five",
         [](StationObservation& s, StatusLimits& l) {
             s.report->serverReach = {Reach::Down, kNow.addSecs(-360), {}};
             // The limit is in seconds. 360 s exceeds 300 and becomes CRITICAL, though the default
             // limits leave even 600 s at WARNING.
             l.maxDownSeconds = 300;
         },
         Severity::Critical, "has not answered for 6 min"},
        {"uploads without a reply for twenty minutes while pings pass",
         [](StationObservation& s, StatusLimits&) {
             // serverReach stays Up from the healthy report, so the uploads alone must raise this.
             // The latest attempt was 15 s ago, but the silence counts from the start of the run,
             // 1200 s ago.
             s.report->lastUpload = {UploadOutcome::NoReply, QStringLiteral("koneksi ditolak"), kNow.addSecs(-15),
                                     kNow.addSecs(-1200)};
         },
         Severity::Critical, "no reply from the server for 20 min"},
        {"the terminal unplugged for twenty minutes",
         [](StationObservation& s, StatusLimits&) {
             s.report->terminalLink = {Reach::Down, kNow.addSecs(-1200), QStringLiteral("Connect fail")};
         },
         Severity::Critical,
         "the terminal link has been down for 20 min (since 2026-12-22T09:40:00+07:00): Connect fail"},
        {"the terminal never connected since a start twenty minutes ago",
         [](StationObservation& s, StatusLimits&) {
             // A link that was never up has no time of its own to count from, as its invalid
             // QDateTime shows. The start of the station stands in for it: 1200 s ago, told as 20
             // min.
             s.report->started = kNow.addSecs(-1200);
             s.report->terminalLink = {Reach::Unknown, QDateTime(), QString()};
         },
         Severity::Critical, "the terminal link has been down for 20 min"},
        {"rows held back",
         [](StationObservation& s, StatusLimits&) {
             s.report->heldBackRows = 2;
             s.report->heldBackWhy = QStringLiteral("nomor jari berisi \"|\"");
         },
         Severity::Warning, "2 pending rows are held back"},
        {"one punch refused for itself",
         [](StationObservation& s, StatusLimits&) {
             // The count and the list are set separately. The list entry supplies the details of
             // the message by position: enroll number, date, time, cause, time of the first
             // refusal and the number of refusals, here 4.
             s.report->refusedRowCount = 1;
             s.report->refusedRows = {{QStringLiteral("3"), QStringLiteral("2026-12-22"), QStringLiteral("07:01:09"),
                                       QStringLiteral("HTTP 404, jawaban \"pegawai tidak ditemukan\""),
                                       kNow.addSecs(-600), 4}};
         },
         Severity::Warning,
         "the server refuses 1 punch; it stays pending and is tried less often: enroll number 3 of 2026-12-22 "
         "07:01:09, 4 refusals since 2026-12-22T09:50:00+07:00: HTTP 404, jawaban \"pegawai tidak ditemukan\""},
        // Nothing pending, the station's own look finds the service gone: told at once, critical past --max-down.
        {"the service gone while nothing is pending",
         [](StationObservation& s, StatusLimits&) {
             // serverReach and the last upload stay good here, so the problem comes from
             // serverService alone. 70 s gives "1 min" and 09:58:50.
             s.report->serverService = {Reach::Down, kNow.addSecs(-70), QStringLiteral("koneksi ditolak")};
         },
         Severity::Warning, "the server has not been answering since 2026-12-22T09:58:50+07:00 (for 1 min"},
        {"the service gone for twenty minutes while nothing is pending",
         [](StationObservation& s, StatusLimits&) {
             s.report->serverService = {Reach::Down, kNow.addSecs(-1200), QStringLiteral("koneksi ditolak")};
         },
         Severity::Critical, "the server has not been answering since"},
        // Uploads that get no reply tell the silence themselves, in their words and from their time.
        {"the service gone and the uploads unanswered",
         [](StationObservation& s, StatusLimits&) {
             // The two silences start 10 s apart so that the text shows whose time was used: 1200
             // s would read "20 min", while the 1190 s of the uploads is cut to "19 min".
             s.report->serverService = {Reach::Down, kNow.addSecs(-1200), QStringLiteral("koneksi ditolak")};
             s.report->lastUpload = {UploadOutcome::NoReply, QStringLiteral("koneksi ditolak"), kNow,
                                     kNow.addSecs(-1190)};
         },
         Severity::Critical, "the uploads have had no reply from the server for 19 min"},
        {"a certificate for another name, at once",
         [](StationObservation& s, StatusLimits&) {
             // Down for just 5 s, far less than any silence the other rows call CRITICAL.
             s.report->serverService = {Reach::Down, kNow.addSecs(-5),
                                        QStringLiteral("Server 10.0.0.9:443: sertifikat server dibuat untuk nama "
                                                       "lain, bukan 10.0.0.9")};
             // This flag lifts the trouble to CRITICAL without waiting for maxDownSeconds and
             // changes the wording from not answering to refusing. Without it, the same service
             // down for 70 s is a WARNING.
             s.report->serviceRefuses = true;
         },
         Severity::Critical,
         "the server refuses every connection of the station (since 2026-12-22T09:59:55+07:00): Server "
         "10.0.0.9:443: sertifikat"},
        {"punches not stored",
         [](StationObservation& s, StatusLimits&) {
             // Punches that never reached the station's storage can't show up among the pending
             // rows, so they are reported by their own count and start time.
             s.report->unstoredPunches = 5;
             s.report->unstoredSince = kNow.addSecs(-60);
         },
         Severity::Critical, "5 punch(es) could not be stored (since 2026-12-22T09:59:00+07:00)"},
        {"a punch stored two hours ago",
         [](StationObservation& s, StatusLimits&) { s.health = healthWithPending(7200, kNow.addSecs(-7200)); },
         Severity::Warning, "a punch has waited 2 h 0 min for the server, more than 1 h 0 min"},
        {"a punch stored two hours ago, critical at 90 minutes",
         [](StationObservation& s, StatusLimits& l) {
             s.health = healthWithPending(7200, kNow.addSecs(-7200));
             // 7200 s passes both the 1 h warning limit and this one of 5400 s. The message names
             // the limit that decided the severity, 1 h 30 min. Without this line two hours stay a
             // WARNING, as in the row before.
             l.criticalPendingAgeSeconds = 5400;
         },
         Severity::Critical, "more than 1 h 30 min"},
        // The terminal's clock runs a year ahead: the punch just stored has waited nothing.
        {"a punch dated a year ahead, stored now",
         [](StationObservation& s, StatusLimits&) { s.health = healthWithPending(0, kNow.addYears(1)); }, Severity::Ok,
         ""},
        // Dated long ago by a clock behind, stored two hours ago: it has waited two hours, not years.
        {"a punch dated a year ahead, stored two hours ago",
         [](StationObservation& s, StatusLimits&) { s.health = healthWithPending(7200, kNow.addYears(1)); },
         Severity::Warning, "waited 2 h 0 min"},
        {"a punch dated years ago, stored now",
         [](StationObservation& s, StatusLimits&) { s.health = healthWithPending(3, kNow.addYears(-3)); }, Severity::Ok,
         ""},
        {"a setting the station refuses",
         [](StationObservation& s, StatusLimits&) {
             // A folder problem brings its own severity, which counts towards the state even
             // though the station itself runs well.
             s.folderProblems.append({Severity::Critical, QStringLiteral("skpd.txt berisi \"|\"")});
         },
         Severity::Critical, "skpd.txt"},
        {"a file that cannot be read, beside a critical problem",
         [](StationObservation& s, StatusLimits&) {
             s.lock->held = false;
             // An error outranks even CRITICAL in the state, because the picture of the folder is
             // incomplete. What was found still counts, so the missing station remains the first
             // problem.
             s.errors.append(QStringLiteral("Berkas pengaturan /x/node1.txt adalah tautan simbolik"));
         },
         Severity::Unknown, "no station is running"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure below; all rows share the same assertions, so the
        // line alone wouldn't tell them apart.
        SCOPED_TRACE(c.what);
        // Built anew for each row, as the changes would otherwise pile up from one row to the
        // next.
        StationObservation seen = healthy();
        StatusLimits limits;
        c.change(seen, limits);
        const Verdict verdict = judgeStation(seen, limits);
        EXPECT_EQ(verdict.state, c.state);
        if (*c.said == '\0') {
            // The streamed text is evaluated only when the check fails, that is when the list has
            // an entry, so first() isn't called on an empty list.
            EXPECT_TRUE(verdict.problems.isEmpty()) << verdict.problems.first().text.toStdString();
        } else {
            // ASSERT and not EXPECT: first() below needs an entry. A failure here ends the whole
            // test, and the rows after it don't run.
            ASSERT_FALSE(verdict.problems.isEmpty());
            EXPECT_TRUE(verdict.problems.first().text.contains(QString::fromUtf8(c.said)))
                << verdict.problems.first().text.toStdString();
        }
    }
}

// Raises three troubles at once: a refusal (CRITICAL), a row held back and a punch waiting two
// hours (both WARNING). The checks fix the CRITICAL one in first place but not which WARNING comes
// second.
TEST(StationVerdict, ProblemsComeMostSevereFirst) {
    StationObservation seen = healthy();
    seen.report->heldBackRows = 1;
    seen.report->lastUpload = {UploadOutcome::Refused, QStringLiteral("HTTP 401"), kNow, kNow};
    // Stamped now but stored 7200 s ago: the wait is measured from the storing, so this passes the
    // 1 h limit.
    seen.health = healthWithPending(7200, kNow);
    const Verdict verdict = judgeStation(seen, StatusLimits{});
    // Stops the test on a wrong count, since the lines below index the list up to 2.
    ASSERT_EQ(verdict.problems.size(), 3);
    EXPECT_EQ(verdict.problems[0].severity, Severity::Critical);
    EXPECT_EQ(verdict.problems[1].severity, Severity::Warning);
    EXPECT_EQ(verdict.problems[2].severity, Severity::Warning);
    EXPECT_EQ(verdict.state, Severity::Critical);
}

TEST(StationVerdict, SummaryLineCarriesThePerformanceData) {
    StationObservation seen = healthy();
    seen.health = healthWithPending(22, kNow);
    Verdict verdict = judgeStation(seen, StatusLimits{});
    // Compared as a whole because monitoring systems parse it. Each figure reads
    // value;warning;critical;minimum: 22s;3600;;0 is an age of 22 s with a warning limit of 1 h
    // and no critical limit, its field left blank to keep the minimum in its place.
    EXPECT_EQ(summaryLine(seen, verdict, StatusLimits{}),
              QStringLiteral("ATTENDANCE OK - 4 pending, oldest 22 s | pending=4;;;0 oldest_pending_age=22s;3600;;0 "
                             "punches_today=61;;;0 roster=48;;;0 held_back=0;;;0"));

    // A "|" in a cause would start the performance data early.
    seen.report->lastUpload = {UploadOutcome::Refused, QStringLiteral("HTTP 500 a|b"), kNow, kNow};
    StatusLimits limits;
    // Fills the field that was blank above, giving 22s;3600;7200;0. The age of 22 s passes neither
    // limit; the CRITICAL state comes from the refusal.
    limits.criticalPendingAgeSeconds = 7200;
    verdict = judgeStation(seen, limits);
    const QString line = summaryLine(seen, verdict, limits);
    EXPECT_TRUE(line.startsWith(QStringLiteral("ATTENDANCE CRITICAL - the server refuses the uploads")))
        << line.toStdString();
    // The one "|" left is the separator before the figures, so the one in "a|b" must not get
    // through.
    EXPECT_EQ(line.count(u'|'), 1) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("oldest_pending_age=22s;3600;7200;0"))) << line.toStdString();

    // Nothing read: the errors, and no figures.
    StationObservation unread;
    // Built from scratch, not from healthy(), so it holds no lock, report or health data.
    unread.folder = QStringLiteral("/absent");
    unread.now = kNow;
    unread.errors.append(QStringLiteral("/absent is not a folder"));
    verdict = judgeStation(unread, StatusLimits{});
    // The exact match also proves that no "|" follows: figures of zero would look like real
    // measurements of an empty station.
    EXPECT_EQ(summaryLine(unread, verdict, StatusLimits{}),
              QStringLiteral("ATTENDANCE UNKNOWN - /absent is not a folder"));
}

// Builds one observation with as many known figures as possible, checks its samples, then varies
// the copy: hung, foreign, stopped and without a state file. The order counts, because the lock is
// released on the original only after the first two copies are taken.
TEST(StationVerdict, MetricsFileHasTheFiguresOfWhatIsKnown) {
    StationObservation seen = healthy();
    // Holds quotes and a backslash, which the Prometheus text format requires to be escaped inside
    // a label value; unescaped, they would end the label early.
    seen.folder = QStringLiteral("/srv/a \"b\"\\c");
    seen.unitId = QStringLiteral("4.01.02");
    seen.host = QStringLiteral("pc-kantor");
    // Differs from the 1.0.0 in the report so that the label shows which of the two was used.
    seen.installedVersion = QStringLiteral("1.1.0");
    seen.health = healthWithPending(22, kNow);
    // With the 4 pending rows this gives the accepted total expected below: 1204 - 4 = 1200.
    seen.health->storedRows = 1204;
    seen.health->lastStoredAt = kNow.addSecs(-8);
    // Makes the status sample 2 and uploads_refused 1, while server_answering stays 1: a server
    // that refuses does answer.
    seen.report->lastUpload = {UploadOutcome::Refused, QStringLiteral("HTTP 401"), kNow, kNow};
    seen.report->terminalLink = {Reach::Down, kNow, QString()};
    const QString text = QString::fromUtf8(prometheusText(seen, judgeStation(seen, StatusLimits{})));
    // The version of the station that wrote the state file, not the installed one.
    const QString labels =
        QStringLiteral("{unit=\"4.01.02\",host=\"pc-kantor\",version=\"1.0.0\",folder=\"/srv/a \\\"b\\\"\\\\c\"}");
    // Samples with a fixed value keep their %1 for the loop below; those with a timestamp are
    // filled in here, as they need a second argument.
    const QStringList expected = {
        QStringLiteral("attendance_station_info%1 1"),
        QStringLiteral("attendance_station_status%1 2"),
        QStringLiteral("attendance_station_running%1 1"),
        QStringLiteral("attendance_station_pending_rows%1 4"),
        QStringLiteral("attendance_station_oldest_pending_age_seconds%1 22"),
        QStringLiteral("attendance_station_punches_stored_total%1 1204"),
        QStringLiteral("attendance_station_uploads_accepted_total%1 1200"),
        QStringLiteral("attendance_station_last_punch_timestamp_seconds%1 %2")
            .arg(labels)
            .arg(kNow.addSecs(-8).toSecsSinceEpoch()),
        QStringLiteral("attendance_station_terminal_link_up%1 0"),
        QStringLiteral("attendance_station_server_answering%1 1"),
        QStringLiteral("attendance_station_uploads_refused%1 1"),
        QStringLiteral("attendance_station_held_back_rows%1 0"),
        QStringLiteral("attendance_station_state_stale%1 0"),
        QStringLiteral("attendance_station_last_accepted_upload_timestamp_seconds%1 %2")
            .arg(labels)
            .arg(kNow.addSecs(-30).toSecsSinceEpoch()),
        QStringLiteral("attendance_station_state_written_timestamp_seconds%1 %2")
            .arg(labels)
            .arg(kNow.addSecs(-5).toSecsSinceEpoch()),
    };
    for (const QString& line : expected) {
        // Entries already filled in have no %1 left, and calling arg() on them would make Qt warn
        // about a missing place marker.
        const QString sample = line.contains(QStringLiteral("%1")) ? line.arg(labels) : line;
        // The newline on both sides makes this a match of a whole line: without the last one, a
        // value of 4 would also be found in 42.
        EXPECT_TRUE(text.contains(u'\n' + sample + u'\n')) << sample.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("# TYPE attendance_station_pending_rows gauge\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("# TYPE attendance_station_uploads_accepted_total counter\n")));
    // Every sample carries the same labels.
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        // Lines starting with "#" are metadata such as TYPE and carry no labels.
        if (!line.startsWith(u'#')) {
            EXPECT_TRUE(line.contains(labels)) << line.toStdString();
        }
    }

    // Hung: it holds the lock and stopped renewing its file. Its last figures stay, with when they were written.
    StationObservation hung = seen;
    hung.report->writtenAt = kNow.addSecs(-600);
    const QString hungText = QString::fromUtf8(prometheusText(hung, judgeStation(hung, StatusLimits{})));
    for (const QString& line : {
             QStringLiteral("attendance_station_state_stale%1 1").arg(labels),
             QStringLiteral("attendance_station_terminal_link_up%1 0").arg(labels),
             QStringLiteral("attendance_station_state_written_timestamp_seconds%1 %2")
                 .arg(labels)
                 .arg(kNow.addSecs(-600).toSecsSinceEpoch()),
         }) {
        EXPECT_TRUE(hungText.contains(u'\n' + line + u'\n')) << line.toStdString() << "\n" << hungText.toStdString();
    }
    // Same number of samples as before: a stale file of the running station drops no series, only
    // values change. The leading newline keeps the "# TYPE" lines out of the count.
    EXPECT_EQ(hungText.count(QStringLiteral("\nattendance_station_")),
              text.count(QStringLiteral("\nattendance_station_")))
        << hungText.toStdString();

    // Written by another process than the one that holds the lock: nothing of it is the running station's.
    StationObservation foreign = seen;
    foreign.report->pid = kPid + 1;
    const QString foreignText = QString::fromUtf8(prometheusText(foreign, judgeStation(foreign, StatusLimits{})));
    EXPECT_TRUE(foreignText.contains(QStringLiteral("attendance_station_state_stale%1 1").arg(labels)));
    // The series must be absent, not 0: a 0 would claim that the running station's link is down,
    // which nobody knows.
    EXPECT_FALSE(foreignText.contains(QStringLiteral("terminal_link_up"))) << foreignText.toStdString();

    // Not running: what a stale file says is not given as the station's state.
    seen.lock->held = false;
    // The lock was released on seen itself, so the copy made further down is of a stopped station
    // too.
    const QString stopped = QString::fromUtf8(prometheusText(seen, judgeStation(seen, StatusLimits{})));
    EXPECT_TRUE(stopped.contains(QStringLiteral("attendance_station_running%1 0").arg(labels)));
    EXPECT_FALSE(stopped.contains(QStringLiteral("terminal_link_up"))) << stopped.toStdString();

    // No state file: the installed version labels the figures.
    StationObservation unreported = seen;
    unreported.report.reset();
    const QString bare = QString::fromUtf8(prometheusText(unreported, judgeStation(unreported, StatusLimits{})));
    // Taken from installedVersion, as there is no report left to name the version that wrote it.
    EXPECT_TRUE(bare.contains(QStringLiteral("version=\"1.1.0\""))) << bare.toStdString();
}

// A station with three terminals: each whose link is down long enough is a problem of its own that names it, the one
// down the longest first; the summary line names that one and counts the rest; the metrics give each terminal's
// link as a series of its own, labelled with its address.
TEST(StationVerdict, EachTerminalsLinkIsJudgedAndTheWorstIsNamed) {
    StationObservation seen = healthy();
    seen.unitId = QStringLiteral("4.01.02");
    seen.host = QStringLiteral("pc-kantor");
    // Listed by address and not by length of silence, so the order expected below must come from
    // sorting. The silences are 300, 1200 and 20 s, with one link up; two terminals have no name.
    seen.report->terminals = {
        {QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara"), {Reach::Down, kNow.addSecs(-300), {}}},
        {QStringLiteral("10.0.0.6"), {}, {Reach::Up, kNow.addSecs(-3000), {}}},
        {QStringLiteral("10.0.0.7"),
         QStringLiteral("Gudang"),
         {Reach::Down, kNow.addSecs(-1200), QStringLiteral("Connect fail")}},
        {QStringLiteral("10.0.0.8"), {}, {Reach::Down, kNow.addSecs(-20), {}}},
    };
    // The report holds both the list and a single overall link. The test derives the second from
    // the first so that the two agree when they are judged.
    seen.report->terminalLink = worstTerminalLink(seen.report->terminals);
    const Verdict verdict = judgeStation(seen, StatusLimits{});
    EXPECT_EQ(verdict.state, Severity::Critical);
    QStringList terminalProblems;
    for (const Problem& problem : verdict.problems) {
        // A problem about one terminal carries that terminal; the others leave the field empty and
        // are skipped here.
        if (!problem.terminal.isEmpty()) {
            terminalProblems.append(severityName(problem.severity) + u' ' + problem.text);
        }
    }
    // Compares order and full wording. The name follows the address in brackets, and a link
    // without a cause ends after its time, with no trailing colon.
    EXPECT_EQ(terminalProblems,
              (QStringList{QStringLiteral("CRITICAL the link to terminal 10.0.0.7 (Gudang) has been down for 20 min "
                                          "(since 2026-12-22T09:40:00+07:00): Connect fail"),
                           QStringLiteral("WARNING the link to terminal 10.0.0.5 (Pintu Utara) has been down for 5 min "
                                          "(since 2026-12-22T09:55:00+07:00)")}))
        << "one down for 20 s is not told yet";
    const QList<TerminalReport> down = terminalsDown(verdict);
    // Three, although two were told as problems: this list includes the link down for just 20 s.
    // It too runs from the longest silence to the shortest: 1200, 300, 20.
    ASSERT_EQ(down.size(), 3);
    EXPECT_EQ(down[0].address, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(down[2].address, QStringLiteral("10.0.0.8"));

    // "1 more" counts the links that became problems, not all that are down: of .5, .7 and .8, the
    // last is too short to count and .7 is the one named.
    const QString summary = summaryLine(seen, verdict, StatusLimits{});
    EXPECT_TRUE(summary.startsWith(
        QStringLiteral("ATTENDANCE CRITICAL - the link to terminal 10.0.0.7 (Gudang) has been down for 20 min (since "
                       "2026-12-22T09:40:00+07:00): Connect fail (and 1 more terminal with its link down); ")))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("10.0.0.5"))) << summary.toStdString();

    const QString text = QString::fromUtf8(prometheusText(seen, verdict));
    const QString labels = QStringLiteral(
        "unit=\"4.01.02\",host=\"pc-kantor\",version=\"1.0.0\",folder=\"/home/kantor/.local/share/"
        "attendance-station\"");
    for (const auto& [address, up] :
         {std::pair{"10.0.0.5", 0}, std::pair{"10.0.0.6", 1}, std::pair{"10.0.0.7", 0}, std::pair{"10.0.0.8", 0}}) {
        const QString sample = QStringLiteral("\nattendance_station_terminal_link_up{%1,terminal=\"%2\"} %3\n")
                                   .arg(labels, QString::fromLatin1(address))
                                   .arg(up);
        EXPECT_TRUE(text.contains(sample)) << sample.toStdString() << text.toStdString();
    }
    // Four series share one metric name, and the Prometheus format allows one TYPE line for each
    // name, so it must not be repeated for each terminal.
    EXPECT_EQ(text.count(QStringLiteral("# TYPE attendance_station_terminal_link_up gauge")), 1);
}

}  // namespace
