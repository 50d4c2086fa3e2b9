/*
 * Feeds a StationReporter hand-made events and reads its report back after each one. Reach and
 * link changes go into the LiveState that the reporter was built with, while punches, upload runs
 * and service probes are handed to the reporter itself. A FakeClock moves only when a test
 * advances it, so times can be compared for equality. The steps of a test build on each other:
 * what a run leaves in the report is checked again after later ones, so their order matters.
 */
#include "station_reporter.h"

#include "event_loop.h"
#include "fake_clock.h"
#include "status_words.h"
#include "temp_station.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(StationReporter, TheReportFollowsTheStateTheUploadsAndTheHeldBackRows) {
    testing::TempStation station;
    // This state is not given the fake clock, so only the reach and the note of its peers are
    // compared here. The tests that check when a link or service changed pass the clock to both
    // the state and the reporter.
    LiveState state;
    state.reset();
    FakeClock clock;
    StationReporter reporter(station.folder(), QStringLiteral("1.2.3"), state, {{QStringLiteral("10.0.0.5"), {}}},
                             clock);
    EXPECT_EQ(reporter.report().started, clock.now());
    EXPECT_EQ(reporter.report().version, QStringLiteral("1.2.3"));
    EXPECT_EQ(reporter.report().terminalLink.state, Reach::Down);

    PeerState answering;
    answering.reach = Reach::Up;
    answering.note = QStringLiteral("Menjawab ping dalam 1 ms.");
    // Nothing is called on the reporter between this change and the checks: report() has to pick
    // it up from the shared state.
    state.setServer(answering);
    state.setTerminalLinkUp(0, true);
    EXPECT_EQ(reporter.report().serverReach.state, Reach::Up);
    EXPECT_EQ(reporter.report().serverReach.note, answering.note);
    EXPECT_EQ(reporter.report().terminalLink.state, Reach::Up);

    // Moves time away from the start, so that a punch stamped with the start time would fail the
    // check.
    clock.advance(std::chrono::seconds(5));
    reporter.punchStored();
    EXPECT_TRUE(reporter.report().lastPunchAt.isValid());
    EXPECT_EQ(reporter.report().lastPunchAt, clock.now());

    UploadRunResult refused;
    refused.gotReply = true;
    refused.refused = 1;
    // With a reply, one refusal, nothing accepted and this flag, the run counts as Refused. The
    // run with 4 accepted and 1 refused in the last test, where the flag is not set, counts as
    // Accepted.
    refused.serverRefuses = true;
    refused.refusal = QStringLiteral("HTTP 401, nama pengguna atau sandi server ditolak");
    refused.heldBack = {{7, HeldBack::ImpossibleDate}};
    reporter.uploadRan(refused);
    // A copy taken after the first refusal; the second one comes 15 seconds later and must leave
    // this time alone while moving lastUpload.at to the new time.
    const QDateTime refusedSince = reporter.report().lastUpload.since;
    clock.advance(std::chrono::seconds(15));
    // The same result again, row 7 included: the held-back count must stay 1, so rows are told
    // apart by their number and not added up per run.
    reporter.uploadRan(refused);
    EXPECT_EQ(reporter.report().lastUpload.outcome, UploadOutcome::Refused);
    EXPECT_EQ(reporter.report().lastUpload.cause, refused.refusal);
    EXPECT_EQ(reporter.report().lastUpload.since, refusedSince) << "one spell of refusals";
    EXPECT_EQ(reporter.report().lastUpload.at, clock.now());
    EXPECT_EQ(reporter.report().heldBackRows, 1) << "a row held back is counted once";
    EXPECT_FALSE(reporter.report().lastAcceptedAt.isValid());

    UploadRunResult noReply;
    noReply.trouble = UploadRunResult::Trouble::Server;
    // The kind of the failure decides the outcome: this one has trouble Server and a no-reply
    // status, giving NoReply. The certificate run in the last test has the same trouble with a
    // refused status, giving Refused.
    noReply.failure = Status::noReply().because(HttpCause::ConnectFailed).withHost(QStringLiteral("127.0.0.1"), 1);
    reporter.uploadRan(noReply);
    EXPECT_EQ(reporter.report().lastUpload.outcome, UploadOutcome::NoReply);

    // This run names no held-back row, yet the written report below still counts 1: a row stays
    // counted when a later run does not mention it.
    UploadRunResult accepted;
    accepted.gotReply = true;
    accepted.accepted = 3;
    reporter.uploadRan(accepted);
    EXPECT_EQ(reporter.report().lastUpload.outcome, UploadOutcome::Accepted);
    EXPECT_TRUE(reporter.report().lastAcceptedAt.isValid());

    // Its stop leaves the last report in the folder.
    reporter.stop();
    // Read from the folder rather than from the reporter, so this checks what another reader would
    // find. The outer status tells of a failed read, the inner optional of whether there is a
    // report.
    const StatusOr<std::optional<StationReport>> written = readStationReport(station.folder());
    ASSERT_TRUE(written.isOk()) << describeStatus(written.status()).toStdString();
    ASSERT_TRUE(written->has_value());
    EXPECT_EQ((*written)->lastUpload.outcome, UploadOutcome::Accepted);
    EXPECT_EQ((*written)->heldBackRows, 1);
    EXPECT_EQ((*written)->serverReach.state, Reach::Up);
}

// Each terminal's link in the list, by the settings' address and name; the one link a reader of one terminal
// judges is the worst of them.
TEST(StationReporter, EachTerminalsLinkIsReported) {
    testing::TempStation station;
    FakeClock clock;
    LiveState state(clock);
    // Two links, to match the two terminals given to the reporter below; the index in
    // setTerminalLinkUp() is the place in that list.
    state.reset(2);
    StationReporter reporter(
        station.folder(), QStringLiteral("1.2.3"), state,
        {{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara")}, {QStringLiteral("10.0.0.6"), {}}}, clock);
    // Taken before the clock moves: the first terminal stays down since this time, while the
    // second comes up 5 seconds later.
    const QDateTime start = clock.now();
    clock.advance(std::chrono::seconds(5));
    state.setTerminalLinkUp(1, true);
    const StationReport& report = reporter.report();
    ASSERT_EQ(report.terminals.size(), 2);
    EXPECT_EQ(report.terminals[0],
              (TerminalReport{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara"), {Reach::Down, start, {}}}));
    EXPECT_EQ(report.terminals[1].link, (PeerReport{Reach::Up, clock.now(), {}}));
    // One terminal down and one up gives Down, with the time of the one that is down and its
    // address and name as the note. Once both are up, the single link is Up.
    EXPECT_EQ(report.terminalLink, (PeerReport{Reach::Down, start, QStringLiteral("10.0.0.5 (Pintu Utara)")}));
    state.setTerminalLinkUp(0, true);
    EXPECT_EQ(reporter.report().terminalLink.state, Reach::Up);
    reporter.stop();
}

// What status learns of the delivery: the refused punches by name, the service's own look, a certificate that
// refuses every request (a refusal, not a silence), and the punches not stored.
TEST(StationReporter, TheReportNamesRefusedPunchesTheServiceAndThePunchesNotStored) {
    testing::TempStation station;
    FakeClock clock;
    LiveState state(clock);
    state.reset();
    StationReporter reporter(station.folder(), QStringLiteral("1.2.3"), state, {{QStringLiteral("10.0.0.5"), {}}},
                             clock);

    UploadRunResult run;
    run.gotReply = true;
    run.accepted = 4;
    run.refused = 1;
    run.refusedRowCount = 1;
    // The reply's code 404 and its text become one phrase in the report, and the row number 9 does
    // not appear there.
    run.refusedRows = {{9, QStringLiteral("3"), QStringLiteral("2026-03-07"), QStringLiteral("08:03:09"),
                        UploadReply{false, 404, QStringLiteral("pegawai tidak ditemukan")}, clock.now(), 2}};
    run.service = {DeliveryPolicy::ServiceView::State::Answering, clock.now(), Status::ok(), {}};
    reporter.uploadRan(run);
    EXPECT_EQ(reporter.report().lastUpload.outcome, UploadOutcome::Accepted) << "punches go: the server takes them";
    EXPECT_EQ(reporter.report().refusedRowCount, 1);
    EXPECT_EQ(
        reporter.report().refusedRows,
        (QList<RefusedRowReport>{{QStringLiteral("3"), QStringLiteral("2026-03-07"), QStringLiteral("08:03:09"),
                                  QStringLiteral("HTTP 404, jawaban \"pegawai tidak ditemukan\""), clock.now(), 2}}));
    EXPECT_EQ(reporter.report().serverService.state, Reach::Up);

    clock.advance(std::chrono::minutes(1));
    UploadProbeResult gone;
    gone.service = {DeliveryPolicy::ServiceView::State::NotAnswering,
                    clock.now(),
                    Status::noReply().because(HttpCause::ConnectFailed).withHost(QStringLiteral("10.0.0.9"), 80),
                    {}};
    // A probe changes the service's part of the report without an upload run.
    reporter.uploadProbed(gone);
    EXPECT_EQ(reporter.report().serverService.state, Reach::Down);
    EXPECT_EQ(reporter.report().serverService.since, clock.now());
    EXPECT_TRUE(reporter.report().serverService.note.contains(QStringLiteral("10.0.0.9:80")));
    // A service that does not answer is down but does not count as refusing; only the Refusing
    // state below sets this.
    EXPECT_FALSE(reporter.report().serviceRefuses);

    UploadRunResult certificate;
    certificate.trouble = UploadRunResult::Trouble::Server;
    certificate.failure =
        Status::refused().because(HttpCause::CertificateForOtherName).withHost(QStringLiteral("10.0.0.9"), 443);
    certificate.service = {DeliveryPolicy::ServiceView::State::Refusing, clock.now(), certificate.failure, {}};
    reporter.uploadRan(certificate);
    EXPECT_EQ(reporter.report().lastUpload.outcome, UploadOutcome::Refused);
    EXPECT_EQ(reporter.report().lastUpload.cause, describeStatus(certificate.failure));
    EXPECT_TRUE(reporter.report().serviceRefuses);

    reporter.punchesUnstored(2);
    const QDateTime unstoredSince = clock.now();
    clock.advance(std::chrono::seconds(5));
    // The newest count replaces the old one, so 2 and then 3 gives 3 and not 5. The time stays
    // that of the first call until a count of 0 clears it.
    reporter.punchesUnstored(3);
    EXPECT_EQ(reporter.report().unstoredPunches, 3);
    EXPECT_EQ(reporter.report().unstoredSince, unstoredSince);
    reporter.punchesUnstored(0);
    EXPECT_FALSE(reporter.report().unstoredSince.isValid());
}

}  // namespace
}  // namespace station
