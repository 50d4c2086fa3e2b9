// What the station's events come to in the service log an administrator reads: the words, the counts and the
// priority a journal filter goes by.

#include "service_notes.h"

#include <gtest/gtest.h>

namespace station {
namespace {

// linkStatus keeps its default here, so a note made from this outcome has no reason to add after
// "not to the end".
DownloadOutcome outcome(int read, int stored, int skipped, bool reachedEnd, bool cancelled = false) {
    DownloadOutcome o;
    o.entriesRead = read;
    o.entriesStored = stored;
    o.entriesSkipped = skipped;
    o.reachedEnd = reachedEnd;
    o.cancelled = cancelled;
    return o;
}

TEST(ServiceNotes, DownloadsSayTheirCountsAndWarnWhenSomethingStaysBehind) {
    struct Case {
        DownloadOutcome outcome;
        bool clearing;
        bool cleared;
        ServiceNote note;
    };
    // The priority rises to Warning when the read stopped early or a wanted clear did not happen;
    // a low stored count alone leaves it at Info. In the first case 40 read, 12 stored and 0
    // skipped make no warning, though 28 were not stored. A cancelled read and one that broke off
    // both have reachedEnd false, and the cancelled flag picks the wording.
    const Case cases[] = {
        {outcome(40, 12, 0, true),
         false,
         false,
         {LogPriority::Info, "operator", "download: 40 entries read, 12 stored, 0 skipped"}},
        {outcome(40, 40, 0, true),
         true,
         true,
         {LogPriority::Info, "operator",
          "download and clear: 40 entries read, 40 stored, 0 skipped, 40 entries cleared from the terminal"}},
        // A skipped entry keeps the terminal's log, and says so as a warning.
        {outcome(40, 39, 1, true),
         true,
         false,
         {LogPriority::Warning, "operator",
          "download and clear: 40 entries read, 39 stored, 1 skipped, the terminal not cleared"}},
        {outcome(4096, 4096, 0, false, true),
         false,
         false,
         {LogPriority::Warning, "operator",
          "download: 4096 entries read, 4096 stored, 0 skipped, cancelled before the end"}},
        {outcome(10, 10, 0, false),
         false,
         false,
         {LogPriority::Warning, "operator", "download: 10 entries read, 10 stored, 0 skipped, not to the end"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadNote(c.outcome, c.clearing, c.cleared), c.note) << c.note.line.toStdString();
    }
    EXPECT_EQ(backFillNote(outcome(3, 3, 0, true)),
              (ServiceNote{LogPriority::Info, "terminal", "back-fill: 3 entries read, 3 stored, 0 skipped"}));
    EXPECT_EQ(backFillNote(outcome(3, 3, 0, false)),
              (ServiceNote{LogPriority::Warning, "terminal",
                           "back-fill: 3 entries read, 3 stored, 0 skipped, not to the end"}));
    // Why the read broke off, when the terminal said or did something the station stopped for.
    DownloadOutcome tooMany = outcome(2, 2, 0, false);
    // The reason follows "not to the end" after a colon. Its 10.000.000 matches the number given
    // to withEntries, grouped by dots, and is separate from the 2 entries read.
    tooMany.linkStatus = TerminalStatus::refused(TerminalStatus::Cause::MoreThanBound).withEntries(10'000'000);
    EXPECT_EQ(backFillNote(tooMany),
              (ServiceNote{LogPriority::Warning, "terminal",
                           "back-fill: 2 entries read, 2 stored, 0 skipped, not to the end: Mesin FP mengirim lebih "
                           "dari 10.000.000 presensi dalam satu pembacaan, pembacaan dihentikan"}));
}

TEST(ServiceNotes, APeerIsNamedOnlyWhenItsStateChanges) {
    StationState before;
    StationState now = before;
    now.terminals[0].reach.reach = Reach::Up;
    now.terminals[0].reach.note = "Pemeriksaan terakhir: 2026-01-05 08:00:01\nMenjawab.";
    now.server.reach = Reach::Down;
    now.server.failure = PeerState::Failure::NoAnswer;
    // The first line of the note, with the time of the check, is left out of the service log and
    // the others are joined by spaces, giving "Tidak ada jawaban. Dicoba lagi." The terminal that
    // answers gets no quoted note at all.
    now.server.note = "Pemeriksaan terakhir: 2026-01-05 08:00:03\nTidak ada jawaban.\nDicoba lagi.";
    now.terminals[0].linkUp = true;
    // Changes of reach come first, the terminal before the server, and the change of link after
    // them.
    EXPECT_EQ(stateNotes({"10.1.1.5"}, "presensi.example", before, now),
              (QList<ServiceNote>{{LogPriority::Info, "monitor", "terminal 10.1.1.5 answers"},
                                  {LogPriority::Warning, "monitor",
                                   "server presensi.example does not answer: Tidak ada jawaban. Dicoba lagi."},
                                  {LogPriority::Info, "terminal", "link to 10.1.1.5 up"}}));

    // Another check with the same outcome, a new note: nothing to say.
    StationState again = now;
    // Both the time and the wording differ from the note before, while reach and failure stay the
    // same, so the note text must not count as a change of state.
    again.server.note = "Pemeriksaan terakhir: 2026-01-05 08:00:13\nTidak ada jawaban.";
    EXPECT_TRUE(stateNotes({"10.1.1.5"}, "presensi.example", now, again).isEmpty());

    StationState dropped = again;
    dropped.terminals[0].linkUp = false;
    EXPECT_EQ(stateNotes({"10.1.1.5"}, "presensi.example", again, dropped),
              (QList<ServiceNote>{{LogPriority::Warning, "terminal", "link to 10.1.1.5 down"}}));
}

// With several terminals each is named by its own address, and only the one whose state changed.
TEST(ServiceNotes, EachTerminalIsNamedByItsAddress) {
    StationState before;
    before.terminals = QList<TerminalState>(3);
    StationState now = before;
    now.terminals[2].reach.reach = Reach::Up;
    now.terminals[1].linkUp = true;
    EXPECT_EQ(stateNotes({"10.1.1.5", "10.1.1.6", "10.1.1.7"}, "presensi.example", before, now),
              (QList<ServiceNote>{{LogPriority::Info, "monitor", "terminal 10.1.1.7 answers"},
                                  {LogPriority::Info, "terminal", "link to 10.1.1.6 up"}}));
    DownloadOutcome outcome;
    outcome.entriesRead = 4;
    outcome.reachedEnd = true;
    // The number cleared follows the entries read, 4, and not the entries stored, 0.
    EXPECT_EQ(
        downloadNote(outcome, true, true, "10.1.1.6").line,
        "download and clear of 10.1.1.6: 4 entries read, 0 stored, 0 skipped, 4 entries cleared from the terminal");
    EXPECT_EQ(backFillNote(outcome, "10.1.1.7").line, "back-fill of 10.1.1.7: 4 entries read, 0 stored, 0 skipped");
    EXPECT_EQ(clockNote({2026, 3, 7, 8, 5, 9}, "10.1.1.5").line, "terminal 10.1.1.5 clock set to 2026-03-07 08:05:09");
}

TEST(ServiceNotes, StartNamesVersionPidAndFolder) {
    EXPECT_EQ(startNote("1.0.0", 4242, "/srv/presensi"),
              (ServiceNote{LogPriority::Info, "station", "started, version 1.0.0, PID 4242, folder /srv/presensi"}));
    // Without an address the clock note names no terminal, unlike the one in the test above.
    // Month, day and time are padded to two digits.
    EXPECT_EQ(clockNote({2026, 3, 7, 8, 5, 9}),
              (ServiceNote{LogPriority::Info, "operator", "terminal clock set to 2026-03-07 08:05:09"}));
    // 5840 ms is shown in seconds with one decimal, 5.8, and the row count is printed without
    // grouping.
    EXPECT_EQ(storeUpgradeNote({{"tbvokt_data_trimmed", "tbvokt_pending"}, 200000, std::chrono::milliseconds(5840)}),
              (ServiceNote{LogPriority::Info, "station",
                           "database: added tbvokt_data_trimmed, tbvokt_pending to a database of 200000 rows that "
                           "lacked them, in 5.8 s"}));
}

}  // namespace
}  // namespace station
