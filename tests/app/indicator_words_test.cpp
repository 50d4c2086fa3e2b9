/*
 * Pins the Indonesian words the station shows its operator, by building plain fact values and
 * comparing the exact text that comes back. The indicator words come from a PeerState and are fed
 * back through isConnectedWord, the test that also picks the indicator's colour. The status line
 * cases start from a station that runs well, change a few facts, and expect a facts sentence, a
 * piece of advice and a level. A further test turns the results of upload runs into the
 * UploadFacts that the status line reads, handing earlier facts back in to see how long a trouble
 * lasts. Times are fixed values on one day, with kNow as the present, so no result depends on the
 * real clock.
 */
#include "indicator_words.h"

#include <gtest/gtest.h>

#include <functional>

namespace station {
namespace {

// Case is ignored and spaces at either end are dropped, so "  tersambung " and "TERSAMBUNG" both
// count as connected.
TEST(IndicatorWords, ConnectedOnlyForTersambungWithSpacesAround) {
    for (const char* word : {"tersambung", "TERSAMBUNG", "  tersambung ", " TerSambung"}) {
        EXPECT_TRUE(isConnectedWord(QString::fromLatin1(word))) << word;
    }
    // Only plain spaces may be dropped: a tab, a line end or a full stop makes it another word.
    // QString::trimmed() would remove the tab and the "\r\n" too, so it cannot stand in for the
    // rule.
    for (const char* word : {"ERROR", "ping ERROR", "error", "", "\ttersambung", "tersambung\r\n", "tersambung."}) {
        EXPECT_FALSE(isConnectedWord(QString::fromLatin1(word))) << word;
    }
}

// The two boxes word the same failure differently. The terminal's says "ping ERROR" for a name
// that did not resolve or a failure found at start-up and "ERROR" for a later silence, while the
// server's says "error" for each of the three failures. A peer not checked yet reads "ERROR" in
// both.
TEST(IndicatorWords, EachStateShowsItsWord) {
    using Failure = PeerState::Failure;
    // The peer is initialised by position: reach, failure, the start-up flag, then two fields left
    // empty because the words do not depend on them here. A new field in the middle of PeerState
    // would shift these values.
    struct Case {
        const char* name;
        PeerState peer;
        const char* terminal;
        const char* server;
    };
    const Case cases[] = {
        {"not checked yet", {}, "ERROR", "ERROR"},
        {"answered", {Reach::Up, Failure::None, false, {}, {}}, "tersambung", "tersambung"},
        {"answered at start-up", {Reach::Up, Failure::None, true, {}, {}}, "tersambung", "tersambung"},
        {"no answer", {Reach::Down, Failure::NoAnswer, false, {}, {}}, "ERROR", "error"},
        {"not resolved", {Reach::Down, Failure::NotResolved, false, {}, {}}, "ping ERROR", "error"},
        {"no answer at start-up", {Reach::Down, Failure::NoAnswer, true, {}, {}}, "ping ERROR", "error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminalReachabilityWord(c.peer), QString::fromLatin1(c.terminal)) << c.name;
        EXPECT_EQ(serverReachabilityWord(c.peer), QString::fromLatin1(c.server)) << c.name;
        // Only the word of an answering peer counts as connected: the indicator's colour follows it.
        EXPECT_EQ(isConnectedWord(terminalReachabilityWord(c.peer)), c.peer.reach == Reach::Up) << c.name;
        EXPECT_EQ(isConnectedWord(serverReachabilityWord(c.peer)), c.peer.reach == Reach::Up) << c.name;
    }
    // The link word is in capitals, unlike the reachability word, yet isConnectedWord accepts it
    // as well because it ignores case.
    EXPECT_EQ(linkStateWord(true), QStringLiteral("TERSAMBUNG"));
    EXPECT_EQ(linkStateWord(false), QStringLiteral("ERROR"));
}

// The present moment for the status line cases. Whether a trouble still waits or already asks for
// action depends on its distance from 08:20:00, so moving this value changes the expected levels.
const QDateTime kNow(QDate(2026, 12, 22), QTime(8, 20, 0));

// Gives a time on the same day as kNow. The status line prints such a time as "08:14" alone and
// adds the date for another day, which one case gets with addDays(-1).
QDateTime at(int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, 12, 22), QTime(hour, minute, second));
}

// A peer up since 07:00, an hour and twenty minutes before kNow. Failure, start-up flag and note
// keep their defaults.
PeerState answering() {
    PeerState peer;
    peer.reach = Reach::Up;
    peer.since = at(7, 0);
    return peer;
}

// A peer that is down. The age of `since` against kNow matters: 30 seconds of silence gives
// Waiting, ten minutes give ActNow.
PeerState silentSince(const QDateTime& since, PeerState::Failure failure = PeerState::Failure::NoAnswer) {
    PeerState peer;
    peer.reach = Reach::Down;
    peer.failure = failure;
    peer.since = since;
    return peer;
}

// A terminal that answers and whose link came up five seconds after its first answer. The name
// stays empty for a station with a single terminal, where the line just says "Mesin FP"; names
// matter once there are several.
TerminalFacts linked(QString name = {}) {
    TerminalFacts terminal;
    terminal.name = std::move(name);
    terminal.reach = answering();
    terminal.linkUp = true;
    terminal.linkSince = at(7, 0, 5);
    return terminal;
}

// A terminal that answers its pings and whose connects have failed `times` in a row since 08:12.
TerminalFacts refusing(int times, QString name = {}) {
    // Starting from linked() keeps the terminal's reach Up, so the line has to speak of a failing
    // link and not of a terminal that is silent.
    TerminalFacts terminal = linked(std::move(name));
    terminal.linkUp = false;
    terminal.trouble.failedConnects = times;
    terminal.trouble.failingSince = at(8, 12);
    // The cause picks the advice: a refused connection asks for a restart of the terminal, a
    // silent one for a look at the cable first. The address turns up in the link note, not in the
    // status line.
    terminal.trouble.lastFailure =
        TerminalStatus::noLink(TerminalStatus::Cause::ConnectionRefused).withAddress(QStringLiteral("10.0.0.5"));
    return terminal;
}

// A station that runs well: its terminal linked, its server answering, nothing waiting, the last upload at 08:14.
StatusFacts fine() {
    // The baseline each case below changes. It yields level Fine with no advice, so whatever
    // differs in a case's expectation comes from that case's own change.
    StatusFacts facts;
    facts.terminals = {linked()};
    facts.server = answering();
    // Zero is worded as "semua presensi terkirim" and not as a count.
    facts.uploads.pending = 0;
    facts.uploads.lastAccepted = at(8, 14, 31);
    facts.now = kNow;
    return facts;
}

// What the status line says for each state of the station, as the operator reads it.
TEST(StatusLine, SaysWhetherPunchesArriveAndWhatToDo) {
    using Trouble = UploadFacts::Trouble;
    using Level = StatusLevel;
    // One situation: `change` edits the baseline facts in place, and the other fields hold the
    // exact sentence, the advice (empty when there is nothing to do) and the level expected.
    struct Case {
        const char* name;
        std::function<void(StatusFacts&)> change;
        const char* facts;
        const char* todo;
        Level level;
    };
    const Case cases[] = {
        {"all well", [](StatusFacts&) {}, "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14", "",
         Level::Fine},
        {"punches on their way", [](StatusFacts& f) { f.uploads.pending = 3; },
         "Mesin FP tersambung · 3 presensi belum terkirim · terakhir diterima 08:14", "", Level::Fine},
        {"a large backlog, counted the Indonesian way", [](StatusFacts& f) { f.uploads.pending = 1234; },
         "Mesin FP tersambung · 1.234 presensi belum terkirim · terakhir diterima 08:14", "", Level::Fine},
        {"accepted yesterday", [](StatusFacts& f) { f.uploads.lastAccepted = at(17, 2).addDays(-1); },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 2026-12-21 17:02", "", Level::Fine},
        {"just started",
         [](StatusFacts& f) {
             // A terminal with default facts stands for one not checked yet. With the uploads
             // reset as well, the count and the last accepted time drop out of the sentence
             // instead of claiming that everything was sent.
             f.terminals = {TerminalFacts{}};
             f.server = {};
             f.uploads = {};
         },
         "Memeriksa Mesin FP... · memeriksa server...", "", Level::Waiting},
        {"the link failed twice", [](StatusFacts& f) { f.terminals = {refusing(2)}; },
         "Sambungan ke Mesin FP gagal sejak 08:12 · semua presensi terkirim · terakhir diterima 08:14", "",
         Level::Waiting},
        {"the terminal keeps refusing the link", [](StatusFacts& f) { f.terminals = {refusing(96)}; },
         "Sambungan ke Mesin FP gagal sejak 08:12 · semua presensi terkirim · terakhir diterima 08:14",
         "Mesin FP menolak sambungan: nyalakan ulang Mesin FP; bila tetap gagal, hubungi petugas TI.", Level::ActNow},
        {"the terminal keeps not answering the connect",
         [](StatusFacts& f) {
             // Five failed connects are enough to ask for action, while two, as in the case above,
             // still wait. The replaced cause changes the advice but leaves the facts sentence as
             // it was for a refusal.
             TerminalFacts terminal = refusing(5);
             terminal.trouble.lastFailure = TerminalStatus::noReply(TerminalStatus::Cause::ConnectSilent);
             f.terminals = {terminal};
         },
         "Sambungan ke Mesin FP gagal sejak 08:12 · semua presensi terkirim · terakhir diterima 08:14",
         "Mesin FP tidak menjawab sambungan: periksa kabel jaringannya, lalu nyalakan ulang Mesin FP.", Level::ActNow},
        {"the link just dropped",
         [](StatusFacts& f) {
             // The link is down but no connect has failed since, so the line says it dropped and
             // is being remade, not that it keeps failing. The drop at 08:19:50 reads 08:19:
             // seconds are cut off, not rounded.
             TerminalFacts terminal = linked();
             terminal.linkUp = false;
             terminal.trouble.lastDrop = DisconnectReason::NoGoodbye;
             terminal.trouble.droppedAt = at(8, 19, 50);
             f.terminals = {terminal};
         },
         "Sambungan ke Mesin FP terputus 08:19, menyambung lagi... · semua presensi terkirim · terakhir diterima "
         "08:14",
         "", Level::Waiting},
        {"another computer took the terminal a minute ago",
         [](StatusFacts& f) {
             // The link is up again here, so the facts read as if all were well. The advice still
             // appears because the takeover is one minute old and the other computer may do it
             // again.
             TerminalFacts terminal = linked();
             terminal.trouble.lastDrop = DisconnectReason::ReplacedByAnotherClient;
             terminal.trouble.droppedAt = at(8, 19);
             f.terminals = {terminal};
         },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14",
         "Komputer lain memakai Mesin FP ini (terakhir 08:19): pastikan hanya stasiun ini yang tersambung ke Mesin "
         "FP itu.",
         Level::ActNow},
        {"another computer took it long ago",
         [](StatusFacts& f) {
             // The same takeover fifteen minutes ago: the advice is gone and the level is back to
             // Fine, so a recent drop alone raises it.
             TerminalFacts terminal = linked();
             terminal.trouble.lastDrop = DisconnectReason::ReplacedByAnotherClient;
             terminal.trouble.droppedAt = at(8, 5);
             f.terminals = {terminal};
         },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14", "", Level::Fine},
        {"the terminal stopped answering a moment ago",
         [](StatusFacts& f) {
             // Filled by position: name, reach, linkUp, linkSince, trouble. Thirty seconds of
             // silence is reported but asks for nothing yet.
             f.terminals = {TerminalFacts{{}, silentSince(at(8, 19, 30)), false, at(8, 19, 30), {}}};
         },
         "Mesin FP tidak menjawab sejak 08:19 · semua presensi terkirim · terakhir diterima 08:14", "", Level::Waiting},
        {"the terminal has not answered for minutes",
         [](StatusFacts& f) {
             // Ten minutes of silence, otherwise the same facts as above: the sentence keeps its
             // form and the advice to check power and cable is added.
             f.terminals = {TerminalFacts{{}, silentSince(at(8, 10)), false, at(8, 10), {}}};
         },
         "Mesin FP tidak menjawab sejak 08:10 · semua presensi terkirim · terakhir diterima 08:14",
         "Periksa Mesin FP menyala dan kabel jaringannya terpasang.", Level::ActNow},
        {"the terminal's name is not found",
         [](StatusFacts& f) {
             // An unresolved name asks for action at once, though it is just 10 seconds old, where
             // a silence of 30 seconds still waits. The sentence gives no time for it.
             f.terminals = {
                 TerminalFacts{{}, silentSince(at(8, 19, 50), PeerState::Failure::NotResolved), false, {}, {}}};
         },
         "Alamat Mesin FP tidak ditemukan · semua presensi terkirim · terakhir diterima 08:14",
         "Periksa alamat Mesin FP di pengaturan stasiun: hubungi petugas TI.", Level::ActNow},
        {"the server does not answer",
         [](StatusFacts& f) {
             // A silent server stays at Waiting without advice even after five minutes, unlike a
             // silent terminal after ten. The sentence shows the punches still waiting.
             f.server = silentSince(at(8, 15));
             f.uploads.pending = 3;
         },
         "Mesin FP tersambung · server tidak menjawab sejak 08:15 · 3 presensi belum terkirim · terakhir diterima "
         "08:14",
         "", Level::Waiting},
        {"the server answers pings but not the uploads",
         [](StatusFacts& f) {
             // The server's ping is still fine, so the fault is told from the uploads: "tidak
             // menjawab pengiriman", with the time taken from troubleSince and not from the peer.
             f.uploads.pending = 3;
             f.uploads.trouble = Trouble::NoReply;
             f.uploads.troubleSince = at(8, 16);
         },
         "Mesin FP tersambung · server tidak menjawab pengiriman sejak 08:16 · 3 presensi belum terkirim · terakhir "
         "diterima 08:14",
         "", Level::Waiting},
        {"the password is refused",
         [](StatusFacts& f) {
             // An empty lastAccepted is worded as nothing accepted since the station was opened.
             // The 401 is not shown, since the advice already names the password.
             f.uploads.pending = 5;
             f.uploads.lastAccepted = {};
             f.uploads.trouble = Trouble::PasswordRefused;
             f.uploads.refusalStatus = 401;
         },
         "Mesin FP tersambung · 5 presensi belum terkirim · belum ada yang diterima sejak stasiun dibuka",
         "Sandi server ditolak: hubungi petugas TI.", Level::ActNow},
        {"the password is refused while the terminal refuses too: the punches that do not arrive come first",
         [](StatusFacts& f) {
             // Both faults ask for action but there is room for one piece of advice. The upload's
             // wins, while the facts sentence still tells of the terminal.
             f.terminals = {refusing(96)};
             f.uploads.trouble = Trouble::PasswordRefused;
         },
         "Sambungan ke Mesin FP gagal sejak 08:12 · semua presensi terkirim · terakhir diterima 08:14",
         "Sandi server ditolak: hubungi petugas TI.", Level::ActNow},
        {"the server refuses the punches",
         [](StatusFacts& f) {
             // A refusal that is not about the password shows its HTTP status, which the operator
             // can pass on.
             f.uploads.trouble = Trouble::Refused;
             f.uploads.refusalStatus = 503;
         },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14",
         "Server menolak presensi (HTTP 503): hubungi petugas TI.", Level::ActNow},
        {"the server answers 200 but takes nothing",
         [](StatusFacts& f) {
             // A status of 200 is left out of the advice: "HTTP 200" would read as success beside
             // a refusal.
             f.uploads.trouble = Trouble::Refused;
             f.uploads.refusalStatus = 200;
         },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14",
         "Server menolak presensi: hubungi petugas TI.", Level::ActNow},
        {"a certificate the station cannot trust", [](StatusFacts& f) { f.uploads.trouble = Trouble::Certificate; },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14",
         "Sertifikat server tidak dapat dipastikan: hubungi petugas TI.", Level::ActNow},
        {"no credentials", [](StatusFacts& f) { f.uploads.trouble = Trouble::NoCredentials; },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14",
         "Kredensial server tidak dapat dipakai: hubungi petugas TI.", Level::ActNow},
        {"no server address the station can use",
         [](StatusFacts& f) {
             // The server has been silent since 07:00 too, but the unusable address takes the
             // place of that silence in the sentence and lifts the level from Waiting to ActNow.
             f.server = silentSince(at(7, 0));
             f.uploads.pending = 2;
             f.uploads.trouble = Trouble::NoAddress;
         },
         "Mesin FP tersambung · alamat server tidak dapat dipakai · 2 presensi belum terkirim · terakhir diterima "
         "08:14",
         "Perbaiki alamat server di node1.txt: hubungi petugas TI.", Level::ActNow},
        {"a database the upload cannot use", [](StatusFacts& f) { f.uploads.trouble = Trouble::Store; },
         "Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14",
         "Database stasiun tidak dapat dipakai untuk pengiriman: hubungi petugas TI.", Level::ActNow},
        {"three terminals, all linked",
         [](StatusFacts& f) {
             // When each terminal is linked, a count stands for the names, so the sentence stays
             // short.
             f.terminals = {linked(QStringLiteral("Pintu Utara")), linked(QStringLiteral("Pintu Selatan")),
                            linked(QStringLiteral("Aula"))};
         },
         "3 Mesin FP tersambung · semua presensi terkirim · terakhir diterima 08:14", "", Level::Fine},
        {"three terminals, one refusing",
         [](StatusFacts& f) {
             // The failing terminal is in the middle of the list. It is left out of the "2 dari 3"
             // and its name goes before both its fact and the advice, so the operator knows which
             // one to restart.
             f.terminals = {linked(QStringLiteral("Pintu Selatan")), refusing(96, QStringLiteral("Pintu Utara")),
                            linked(QStringLiteral("Aula"))};
         },
         "2 dari 3 Mesin FP tersambung · Pintu Utara: Sambungan ke Mesin FP gagal sejak 08:12 · semua presensi "
         "terkirim · terakhir diterima 08:14",
         "Pintu Utara: Mesin FP menolak sambungan: nyalakan ulang Mesin FP; bila tetap gagal, hubungi petugas TI.",
         Level::ActNow},
    };
    for (const Case& c : cases) {
        // Fresh facts for each case, because the change edits them in place and would otherwise
        // leak into the next one.
        StatusFacts facts = fine();
        c.change(facts);
        const StatusLine line = statusLine(facts);
        // Read as UTF-8 because the middle dot takes two bytes there; fromLatin1 would turn it
        // into two characters and no sentence holding one would match.
        EXPECT_EQ(line.facts, QString::fromUtf8(c.facts)) << c.name;
        EXPECT_EQ(line.todo, QString::fromUtf8(c.todo)) << c.name;
        EXPECT_EQ(line.level, c.level) << c.name;
    }
}

// What each run hands back comes to these facts: the one place that reads the upload's values.
TEST(StatusLine, UploadsReadFromWhatEachRunHandsBack) {
    using Trouble = UploadFacts::Trouble;
    // The last accepted time comes from the report, not from the run, so a run that failed still
    // shows 08:14.
    StationReport report;
    report.lastAcceptedAt = at(8, 14);
    // Builds a run that got a reply and left four punches waiting, then lets the case change it.
    // Cases without a reply must switch gotReply off themselves.
    auto run = [](const std::function<void(UploadRunResult&)>& change) {
        UploadRunResult result;
        result.gotReply = true;
        result.pendingLeft = 4;
        change(result);
        return result;
    };
    struct Case {
        const char* name;
        UploadRunResult result;
        Trouble trouble;
        // Compared for Trouble::Refused alone. Elsewhere 0 is a filler: the 401 case carries its
        // status in the result but expects 0 here, unchecked.
        int status;
    };
    // The checks after the loop use the first two entries by index, as an accepted run and a
    // refused password. New cases belong after them.
    const Case cases[] = {
        {"accepted", run([](UploadRunResult& r) { r.accepted = 2; }), Trouble::None, 0},
        {"401 ended the run", run([](UploadRunResult& r) {
             // The server ended the run with this status, and 401 is read as a refused password;
             // the 503 below, with the same flags, is a plain refusal that keeps its status.
             r.refused = 1;
             r.refusalStatus = 401;
             r.serverRefuses = true;
         }),
         Trouble::PasswordRefused, 0},
        {"503 ended the run", run([](UploadRunResult& r) {
             r.refused = 1;
             r.refusalStatus = 503;
             r.serverRefuses = true;
         }),
         Trouble::Refused, 503},
        {"every punch answered false", run([](UploadRunResult& r) {
             // The run was not cut short, but three punches were refused and none accepted, which
             // counts as the server refusing.
             r.refused = 3;
             r.refusalStatus = 200;
         }),
         Trouble::Refused, 200},
        {"one refused among accepted", run([](UploadRunResult& r) {
             // Two accepted punches show that the uploads work, so the one refused beside them is
             // no trouble of the whole.
             r.accepted = 2;
             r.refused = 1;
             r.refusalStatus = 200;
         }),
         Trouble::None, 0},
        {"no reply", run([](UploadRunResult& r) {
             // The run's trouble is Server both here and in the next case; the cause inside
             // `failure` tells a timeout, read as NoReply, from a certificate fault.
             r.gotReply = false;
             r.trouble = UploadRunResult::Trouble::Server;
             r.failure = Status::noReply().because(HttpCause::TimedOut);
         }),
         Trouble::NoReply, 0},
        {"a certificate of an unknown authority", run([](UploadRunResult& r) {
             r.gotReply = false;
             r.trouble = UploadRunResult::Trouble::Server;
             r.failure = Status::refused().because(HttpCause::CertificateUnknownAuthority);
         }),
         Trouble::Certificate, 0},
        {"the store", run([](UploadRunResult& r) {
             r.gotReply = false;
             r.trouble = UploadRunResult::Trouble::Store;
             r.failure = Status::full();
         }),
         Trouble::Store, 0},
    };
    for (const Case& c : cases) {
        // Empty earlier facts, so a trouble found here is new and has to be given a start time;
        // without a trouble that time must stay invalid.
        const UploadFacts facts = readUploads({}, c.result, report, kNow);
        EXPECT_EQ(facts.trouble, c.trouble) << c.name;
        EXPECT_EQ(facts.pending, 4) << c.name;
        EXPECT_EQ(facts.lastAccepted, at(8, 14)) << c.name;
        if (c.trouble == Trouble::Refused) {
            EXPECT_EQ(facts.refusalStatus, c.status) << c.name;
        }
        EXPECT_EQ(facts.troubleSince.isValid(), c.trouble != Trouble::None) << c.name;
    }

    // A refusal told since 08:15 stays since then while it lasts; a run that sent nothing changes the count alone.
    UploadFacts refused = readUploads({}, cases[1].result, report, at(8, 15));
    // The facts just read go back in as the earlier ones. The same trouble a minute later keeps
    // 08:15, so the operator sees when it began and not when it was last met.
    refused = readUploads(refused, cases[1].result, report, at(8, 16));
    EXPECT_EQ(refused.troubleSince, at(8, 15));
    // Nothing accepted, refused or failed: such a run proves nothing about the server, so the
    // refusal stays while the count falls from 4 to 0.
    UploadRunResult nothingPending;
    nothingPending.pendingLeft = 0;
    refused = readUploads(refused, nothingPending, report, at(8, 17));
    EXPECT_EQ(refused.trouble, Trouble::PasswordRefused);
    EXPECT_EQ(refused.pending, 0);
    // A run with accepted punches is what ends the trouble.
    EXPECT_EQ(readUploads(refused, cases[0].result, report, at(8, 18)).trouble, Trouble::None);
}

// The terminal box's tooltip tells the link: up since when, failing since when and why, how the terminal last
// ended it.
TEST(StatusLine, LinkNoteTellsTheLinkAndWhyItEnded) {
    // A link that was taken over at 08:11:58 and has failed three times since 08:12, so the note
    // must carry both the present failure and the end of the last link.
    TerminalFacts terminal = refusing(3);
    terminal.trouble.lastDrop = DisconnectReason::ReplacedByAnotherClient;
    terminal.trouble.droppedAt = at(8, 11, 58);
    // Unlike the status line, the note gives full dates with seconds, the number of failures and
    // the terminal's address.
    EXPECT_EQ(
        linkNote(terminal),
        QStringLiteral("Sambungan: gagal sejak 2026-12-22 08:12:00, 3 kali (Mesin FP 10.0.0.5 menolak koneksi).\n"
                       "Sambungan terakhir berakhir 2026-12-22 08:11:58: Mesin FP memutus koneksi karena komputer "
                       "lain tersambung ke mesin itu; pastikan hanya stasiun ini yang memakai alamat Mesin FP "
                       "tersebut."));
    // A link that is up and has no drop on record gives one sentence, without a line on how an
    // earlier link ended.
    EXPECT_EQ(linkNote(linked()), QStringLiteral("Sambungan: tersambung sejak 2026-12-22 07:00:05."));
    EXPECT_EQ(linkNote(TerminalFacts{}), QStringLiteral("Sambungan: belum tersambung."));
}

}  // namespace
}  // namespace station
