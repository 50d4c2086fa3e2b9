/*
 * Drives the real window, its log box and the station's schedule through their public calls and
 * reads back what the operator would see. Most tests build a LiveState, a ShownState over it and a
 * MainWindow over that, in this order since each takes the one before. Checks are written to the
 * LiveState, and repaintIndicators carries them to the boxes, their colours and tooltips; a link
 * that comes up is the exception and shows at once. Log lines, the status line and the link note
 * are given to the window or its log box directly and need no repaint. Clicks, timer ticks and
 * hover events are sent by hand, and the folding of repeated lines runs on a fake clock.
 */
#include "main_window.h"
#include "fake_clock.h"
#include "indicator_words.h"
#include "log_box_widget.h"
#include "station_schedule.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace station;
using Tick = StationSchedule::Tick;

namespace {

// Finds a control by its designed name. The cast gives null for a control that is not a line edit,
// and callers use the result unchecked, so pass just the names of the indicator boxes.
QLineEdit* box(const MainWindow& window, const char* name) {
    return qobject_cast<QLineEdit*>(window.control(QString::fromLatin1(name)));
}

// Reads the Active colours by name, because the boxes are disabled and the palette's current group
// need not be that one.
QColor background(const QLineEdit* b) {
    return b->palette().color(QPalette::Active, QPalette::Base);
}

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

}  // namespace

// The state before any check: captions, places and sizes as designed, both reachability boxes red
// with "ERROR", the link box hidden and the log empty.
TEST(MainWindow, LayoutTextsAndInitialState) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    // Nothing was written to the state, so this paints peers that have not been checked yet.
    shown.repaintIndicators();
    window.show();
    // Lets Qt deliver the events that showing the window queued before sizes and focus are read.
    QApplication::processEvents();

    EXPECT_EQ(window.windowTitle(), QStringLiteral("OrvaneKota Tarvesa - Solvar Presensi"));
    EXPECT_EQ(window.size(), QSize(694, 510));
    const std::pair<const char*, const char*> captions[] = {
        {"Label1", "Pemerintah Kota Tarvesa"},
        {"Label3", "Orvane"},
        {"Label7", "Koneksi ke Server"},
        {"Label2", "Koneksi ke Mesin FP"},
    };
    for (const auto& [name, text] : captions) {
        auto* label = qobject_cast<QLabel*>(window.control(QString::fromLatin1(name)));
        // ASSERT and not EXPECT: the label is used on the next line, and a missing one would crash
        // the run instead of naming the caption.
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), QString::fromLatin1(text));
    }
    const std::pair<const char*, const char*> buttons[] = {
        {"Command10", "Perbaharui Data Pegawai"},
        {"Command4", "Sinkronisasi Waktu"},
        {"Command11", "Ambil Presensi Mesin FP"},
        {"Command12", "Hapus Presensi Mesin FP"},
    };
    for (const auto& [name, text] : buttons) {
        auto* button = qobject_cast<QPushButton*>(window.control(QString::fromLatin1(name)));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), QString::fromLatin1(text));
    }
    EXPECT_EQ(window.control(QStringLiteral("Text1"))->geometry(), QRect(8, 168, 673, 313));

    for (const char* name : {"Text11", "Text6"}) {
        EXPECT_EQ(box(window, name)->text(), QStringLiteral("ERROR")) << name;
        EXPECT_EQ(background(box(window, name)), kRed) << name;
        EXPECT_FALSE(box(window, name)->isEnabled());
    }
    // Text2 holds the link word though the operator does not see it, so its text is kept up to
    // date and can be tested.
    EXPECT_FALSE(box(window, "Text2")->isVisible());
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("ERROR"));
    EXPECT_EQ(window.focusWidget(), window.control(QStringLiteral("Command4")));
    EXPECT_TRUE(window.activityLog().lines().isEmpty());
}

// Several writes between two repaints leave a single picture, that of the last values, and each
// box is coloured by its own word.
TEST(MainWindow, RepaintShowsTheLatestStateAndColoursByTheConnectedTest) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    PeerState peer;
    peer.reach = Reach::Down;
    peer.failure = PeerState::Failure::NotResolved;
    // Overwritten below before any repaint, so "ping ERROR" must not reach the box.
    state.setTerminal(0, peer);
    peer.reach = Reach::Up;  // only the latest value shows
    peer.failure = PeerState::Failure::None;
    state.setTerminal(0, peer);
    peer.reach = Reach::Down;
    peer.failure = PeerState::Failure::NoAnswer;
    state.setServer(peer);
    // The link is up while the server is down: the three boxes take their values independently of
    // each other.
    state.setTerminalLinkUp(0, true);
    shown.repaintIndicators();

    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("tersambung"));
    EXPECT_EQ(background(box(window, "Text6")), kGreen);
    EXPECT_EQ(box(window, "Text11")->text(), QStringLiteral("error"));
    EXPECT_EQ(background(box(window, "Text11")), kRed);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("TERSAMBUNG"));
    EXPECT_EQ(background(box(window, "Text2")), QColor(128, 255, 128));  // never recoloured

    // `peer` still holds the server's failure from above, so the terminal now goes down while the
    // server comes up. Both boxes must change colour, which shows that green is taken back as well
    // as given.
    state.setTerminal(0, peer);
    peer.reach = Reach::Up;
    peer.failure = PeerState::Failure::None;
    state.setServer(peer);
    shown.repaintIndicators();
    // What the handlers see is what was shown, as of this repaint.
    EXPECT_EQ(shown.shownState(), state.state());
    EXPECT_EQ(background(box(window, "Text11")), kGreen);
    EXPECT_EQ(background(box(window, "Text6")), kRed);
}

// Text2 shows a link made at once, from the one write of the live state; a lost link shows at the next repaint.
TEST(MainWindow, ALinkMadeShowsAtOnceALinkLostAtTheRepaint) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    shown.repaintIndicators();
    // Written after the first repaint, so until the next one the window goes on showing a terminal
    // that was not checked.
    PeerState answering;
    answering.reach = Reach::Up;
    state.setTerminal(0, answering);

    // A link that comes up passes straight through to the box and to the shown state, without a
    // repaint.
    state.setTerminalLinkUp(0, true);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("TERSAMBUNG"));
    EXPECT_TRUE(shown.shownState().terminals[0].linkUp);
    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("ERROR")) << "the rest waits for the repaint";
    // Only the link flag went ahead. The terminal's reach in the shown state is still Unknown,
    // although the live state already says Up.
    EXPECT_EQ(shown.shownState().terminals[0].reach.reach, Reach::Unknown);

    // A lost link waits. Until the repaint the live state says down while the box and the shown
    // state both still say up, so handlers that read the shown state agree with what is on the
    // screen.
    state.setTerminalLinkUp(0, false);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("TERSAMBUNG"));
    EXPECT_TRUE(shown.shownState().terminals[0].linkUp);
    // One repaint brings in what waited: the lost link and the terminal's answer.
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("ERROR"));
    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("tersambung"));
}

// The second argument of appendLogLine decides where the caret goes: to the end with true, to the
// very start with false. The line itself is added at the end either way.
TEST(MainWindow, CaretFollowsTheAppendRule) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    LogBoxWidget& log = window.activityLog();
    for (int i = 0; i < 50; ++i) {
        log.appendLogLine(QStringLiteral("punch %1").arg(i), true);
    }
    // characterCount() includes the final paragraph separator, so the last place a caret can stand
    // is one less.
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
    log.appendLogLine(QStringLiteral("DisConnected"), false);
    EXPECT_EQ(log.textCursor().position(), 0);
    EXPECT_EQ(log.lines().last(), QStringLiteral("DisConnected"));
    EXPECT_EQ(log.lines().size(), 51);
}

// The window shows a roster name as it came (only the service log escapes what a terminal reader could misread).
TEST(MainWindow, ActivityLogShowsNamesAsTheyCame) {
    // A log box on its own, without a window; the 100 is the number of lines it aims to keep.
    LogBoxWidget log(QString(), nullptr, 100);
    // The name holds a right-to-left override and a next-line control character. Both must
    // survive, and the second must not split the entry into two lines.
    const QString line = QString::fromUtf16(u"101     Budi\u202E\u0085Sari     2026-1-5 8:0:3");
    log.appendLogLine(line, true);
    EXPECT_EQ(log.lines(), QStringList{line});
}

TEST(MainWindow, ActivityLogKeepsOnlyTheNewestLines) {
    LogBoxWidget log(QString(), nullptr, 100);
    for (int i = 0; i < 250; ++i) {
        log.appendLogLine(QStringLiteral("line %1").arg(i), true);
    }
    const QStringList lines = log.lines();
    // The box may run up to ten lines over its 100 before older ones are gone, so the test allows
    // a range and not an exact count.
    ASSERT_GE(lines.size(), 100);
    ASSERT_LE(lines.size(), 110);
    EXPECT_EQ(lines.first(), QStringLiteral("line %1").arg(250 - lines.size()));
    EXPECT_EQ(lines.last(), QStringLiteral("line 249"));
}

// The ticks are the schedule's, which the station builds beside the window.
TEST(MainWindow, ClicksTicksAndCloseReachTheirActions) {
    // Each action just notes its name, so a single list at the end proves that every click and
    // tick reached its own handler, once and in order.
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    QStringList calls;
    // Returns a handler that appends to `calls` by reference and keeps its own copy of the name
    // pointer, which outlives the call because the names are string literals.
    auto record = [&calls](const char* name) { return [&calls, name] { calls.append(QString::fromLatin1(name)); }; };
    // Filled by position, so the order here has to match the fields of MainWindow::Actions; two
    // swapped entries would show as a wrong order in `calls`.
    window.setActions({record("roster"), record("clock"), record("download"), record("clear"), record("unload")});
    StationSchedule::Handlers ticks;
    // One terminal, so one re-arm and one connect handler; the upload tick belongs to the station
    // as a whole.
    ticks.terminals = {{.rearmTick = record("rearm"), .connectTick = record("connect")}};
    ticks.uploadTick = record("upload");
    StationSchedule schedule(std::move(ticks), window.activityLog());
    for (const char* name : {"Command10", "Command4", "Command11", "Command12"}) {
        qobject_cast<QPushButton*>(window.control(QString::fromLatin1(name)))->click();
    }
    for (Tick tick : {Tick::Rearm, Tick::Connect, Tick::Upload}) {
        // Raises the timer's signal by name, so the handlers run at once and the test does not
        // wait the seconds a real tick would take.
        QMetaObject::invokeMethod(&schedule.timer(tick), "timeout");
    }
    window.show();
    window.close();
    // The second close must not run the unload action again: "unload" stands in the expected list
    // once.
    window.close();
    EXPECT_EQ(calls, QStringList({"roster", "clock", "download", "clear", "rearm", "connect", "upload", "unload"}));
    // Intervals are in milliseconds: 5 seconds to re-arm and to connect, 15 to upload, 3.5 to
    // repaint.
    EXPECT_EQ(schedule.timer(Tick::Rearm).interval(), 5000);
    EXPECT_EQ(schedule.timer(Tick::Connect).interval(), 5000);
    EXPECT_EQ(schedule.timer(Tick::Upload).interval(), 15000);
    // The tick only starts the upload: it never holds the window.
    EXPECT_FALSE(schedule.timer(Tick::Upload).isSingleShot());
    EXPECT_EQ(schedule.timer(Tick::Repaint).interval(), 3500);
}

// The boxes are disabled, as designed; their tooltips still show when hovered.
TEST(MainWindow, HoveringAnIndicatorShowsTheLastCheck) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    window.show();
    shown.repaintIndicators();
    for (const char* name : {"Text11", "Text6"}) {
        EXPECT_EQ(box(window, name)->toolTip(), QStringLiteral("Belum diperiksa.")) << name;
    }

    const QString serverNote = QStringLiteral("Pemeriksaan terakhir: 2026-01-05 08:00:03\nMenjawab ping dalam 4 ms.");
    const QString terminalNote = QStringLiteral("Pemeriksaan terakhir: 2026-01-05 08:00:01\nTidak ada jawaban.");
    // Given by position: reach, failure, the start-up flag, the note and the time. The note is the
    // text the tooltip shows.
    state.setServer({Reach::Up, PeerState::Failure::None, false, serverNote, {}});
    state.setTerminal(0, {Reach::Down, PeerState::Failure::NoAnswer, false, terminalNote, {}});
    // Tooltips follow the same rule as words and colours: a newer check is not visible before the
    // repaint, so a box and its tooltip do not contradict each other.
    EXPECT_EQ(box(window, "Text11")->toolTip(), QStringLiteral("Belum diperiksa.")) << "before the repaint";
    shown.repaintIndicators();
    QLineEdit* server = box(window, "Text11");
    EXPECT_EQ(server->toolTip(), serverNote);
    EXPECT_EQ(box(window, "Text6")->toolTip(), terminalNote);

    // A tooltip request is sent straight to the box with its centre in local and in global
    // coordinates, so neither a mouse nor the usual hover delay is involved.
    QHelpEvent hover(QEvent::ToolTip, server->rect().center(), server->mapToGlobal(server->rect().center()));
    QApplication::sendEvent(server, &hover);
    EXPECT_EQ(QToolTip::text(), serverNote);
    // The tooltip belongs to the whole application, so it is put away before the next test starts.
    QToolTip::hideText();
}

TEST(MainWindow, FocusActivityLogMovesTheFocusAndAHandlerFailureIsLogged) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    MainWindow::Actions actions;
    // The only action set; the others stay empty and are not triggered here.
    actions.refreshRoster = [] { throw std::runtime_error("boom"); };
    window.setActions(actions);
    window.show();
    // Keyboard focus goes to a widget of the active window, so the window is made active before
    // the log asks for it.
    QApplication::setActiveWindow(&window);
    window.activityLog().focusActivityLog();
    QApplication::processEvents();
    EXPECT_EQ(window.focusWidget(), &window.activityLog());

    // The handler throws inside a click. The window has to catch that, since an exception must not
    // pass through Qt's event handling, and it tells the operator in the log instead.
    qobject_cast<QPushButton*>(window.control(QStringLiteral("Command10")))->click();
    ASSERT_EQ(window.activityLog().lines().size(), 1);
    EXPECT_TRUE(window.activityLog().lines().first().contains(QStringLiteral("boom")));
}

// Each indicator's tooltip names its peer; the server's adds what the uploads came to.
TEST(MainWindow, TooltipsNameThePeerAndTheServersTellsTheUploads) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    // This form is for a single terminal: its address, then the server's. Each becomes the first
    // line of its tooltip.
    window.setPeerNames(QStringLiteral("10.0.0.5"), QStringLiteral("presensi.example.go.id"));
    state.setServer({Reach::Up, PeerState::Failure::None, false, QStringLiteral("Menjawab ping dalam 4 ms."), {}});
    StationReport report;
    report.lastUpload = {UploadOutcome::Refused,
                         QStringLiteral("HTTP 401, nama pengguna atau sandi server ditolak"),
                         QDateTime(QDate(2026, 12, 24), QTime(8, 1, 2)),
                         {}};
    // The number of waiting punches is handed to uploadNote beside the report, as the report's own
    // fields tell what the last upload came to.
    window.setUploadNote(uploadNote(report, 4));
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text11")->toolTip(),
              QStringLiteral("Server presensi.example.go.id\nMenjawab ping dalam 4 ms.\nPresensi belum terkirim: 4.\n"
                             "Pengiriman terakhir: DITOLAK server (HTTP 401, nama pengguna atau sandi server "
                             "ditolak), 2026-12-24 08:01:02."));
    // The upload note belongs to the server alone; the terminal's tooltip gains just its address.
    EXPECT_EQ(box(window, "Text6")->toolTip(), QStringLiteral("Mesin FP 10.0.0.5\nBelum diperiksa."));

    // The service gone while nothing is pending, one punch refused for itself, punches the store did not take.
    report.lastUpload = {UploadOutcome::Accepted, QString(), QDateTime(QDate(2026, 12, 24), QTime(8, 1, 2)), {}};
    // Ping and service are judged separately: the server still answers pings in 4 ms while its
    // port refuses the connection, and the tooltip tells both.
    report.serverService = {Reach::Down, QDateTime(QDate(2026, 12, 24), QTime(9, 0, 0)),
                            QStringLiteral("Server presensi.example.go.id:80: koneksi ditolak")};
    // The count and the rows go together: one refused punch, with its number, date, time and the
    // server's answer, which is quoted in full.
    report.refusedRowCount = 1;
    report.refusedRows = {{QStringLiteral("3"),
                           QStringLiteral("2026-12-24"),
                           QStringLiteral("07:01:09"),
                           QStringLiteral("HTTP 404, jawaban \"pegawai tidak ditemukan\""),
                           {},
                           2}};
    report.unstoredPunches = 5;
    report.unstoredSince = QDateTime(QDate(2026, 12, 24), QTime(9, 5, 0));
    // Replaces the earlier note rather than adding to it, so the line about the refused password
    // is gone from the tooltip.
    window.setUploadNote(uploadNote(report, 1));
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text11")->toolTip(),
              QStringLiteral("Server presensi.example.go.id\nMenjawab ping dalam 4 ms.\nPresensi belum terkirim: 1.\n"
                             "Pengiriman terakhir: diterima server, 2026-12-24 08:01:02.\n"
                             "Server tidak menjawab sejak 2026-12-24 09:00:00 (Server presensi.example.go.id:80: "
                             "koneksi ditolak).\n"
                             "Presensi ditolak server, dikirim lagi makin jarang: nomor 3 tanggal 2026-12-24 jam "
                             "07:01:09 (HTTP 404, jawaban \"pegawai tidak ditemukan\").\n"
                             "5 presensi GAGAL disimpan sejak 2026-12-24 09:05:00; stasiun mengambilnya lagi dari "
                             "Mesin FP begitu database dapat ditulis."));
}

namespace {

// Null if the control is missing or is not a label; the test asserts on it before use.
QLabel* statusLabel(const MainWindow& window) {
    return qobject_cast<QLabel*>(window.control(QStringLiteral("StatusLine")));
}

}  // namespace

// The status line is a label of our own in the strip below the activity log: it overlaps none of the designed
// controls, shows the facts and, below them, what to do, and its colour follows its level as a second signal.
TEST(MainWindow, StatusLineShowsItsWordsAndItsLevel) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    window.show();
    QLabel* line = statusLabel(window);
    // The checks below use the label directly, so the test must stop here if there is none.
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(QRect(QPoint(0, 0), window.size()).contains(line->geometry()));
    for (const char* name : {"Text1", "Command10", "Command4", "Command11", "Command12", "Text11", "Text6"}) {
        // Text2 is not in the list: it is hidden, so an overlap with it would not show.
        EXPECT_FALSE(line->geometry().intersects(window.control(QString::fromLatin1(name))->geometry())) << name;
    }

    // `shownText` is what both label and tooltip must read: the facts alone, or the facts, a line
    // break and the advice when there is any.
    struct Case {
        StatusLine status;
        QString shownText;
        QColor colour;
    };
    const QString facts = QStringLiteral("Mesin FP tersambung · 3 presensi belum terkirim · terakhir diterima 08:14");
    const Case cases[] = {
        {{facts, {}, StatusLevel::Fine}, facts, QColor(222, 245, 222)},
        {{QStringLiteral("Sambungan ke Mesin FP gagal sejak 08:12"), {}, StatusLevel::Waiting},
         QStringLiteral("Sambungan ke Mesin FP gagal sejak 08:12"),
         QColor(255, 243, 196)},
        {{facts, QStringLiteral("Sandi server ditolak: hubungi petugas TI."), StatusLevel::ActNow},
         facts + QStringLiteral("\nSandi server ditolak: hubungi petugas TI."),
         QColor(255, 212, 212)},
    };
    for (const Case& c : cases) {
        // Takes effect at once, with no repaint in between. Running the three levels on one window
        // also shows that each colour replaces the one before.
        window.showStatus(c.status);
        EXPECT_EQ(line->text(), c.shownText);
        EXPECT_EQ(line->toolTip(), c.shownText);
        EXPECT_EQ(line->palette().color(QPalette::Window), c.colour) << c.shownText.toStdString();
        // A QLabel paints its palette's window colour only when it fills its own background;
        // without this the level colour would be set but not seen.
        EXPECT_TRUE(line->autoFillBackground());
    }

    // Two lines fit its height, and a line too long for its width is drawn smaller, never cut.
    const QString longFacts = QStringLiteral(
        "2 dari 3 Mesin FP tersambung · Pintu Utara: Sambungan ke Mesin FP gagal sejak 08:12 · "
        "1.234 presensi belum terkirim · terakhir diterima 2026-12-21 17:02");
    // Facts too wide for the normal font together with an advice line, so both the width and the
    // height of the label are put to the test.
    window.showStatus({longFacts, QStringLiteral("Sandi server ditolak: hubungi petugas TI."), StatusLevel::ActNow});
    // Taken after showStatus, because the smaller size is set on the label's own font and metrics
    // read earlier would measure the old one.
    const QFontMetricsF metrics(line->font());
    EXPECT_LE(metrics.horizontalAdvance(longFacts), line->width());
    EXPECT_LE(2 * metrics.lineSpacing(), line->height());
}

// The terminal box's tooltip tells the link as soon as the station hands the note over.
TEST(MainWindow, TerminalTooltipTellsTheLink) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    window.setPeerNames(QStringLiteral("10.0.0.5"), QStringLiteral("presensi.example.go.id"));
    shown.repaintIndicators();
    // No repaint follows: the note must join the address and the last check in the tooltip
    // straight away, as its last line.
    window.setLinkNote(QStringLiteral("Sambungan: gagal sejak 2026-12-22 08:12:00, 3 kali."));
    EXPECT_EQ(
        box(window, "Text6")->toolTip(),
        QStringLiteral("Mesin FP 10.0.0.5\nBelum diperiksa.\nSambungan: gagal sejak 2026-12-22 08:12:00, 3 kali."));
}

// A terminal that refuses the link all night writes one line that counts, not 720 an hour: the punches stay in a
// box that keeps only its newest lines.
TEST(MainWindow, RepeatedLinkLinesFoldIntoOneCountedLine) {
    // Starts at 08:12:30, which the folded line gives as "sejak 08:12".
    FakeClock clock(QDateTime(QDate(2026, 12, 22), QTime(8, 12, 30)));
    // The clock is passed in so that the run's start time can be foretold.
    LogBoxWidget log(QString(), nullptr, 100, clock);
    log.appendLogLine(QStringLiteral("197803132005011002     Budi Santoso        2026-12-22 8:10:02"), true);
    // 720 repeats 5 seconds apart make one hour, so the clock stands at 09:12:30 afterwards.
    for (int i = 0; i < 720; ++i) {
        log.appendRepeatingLine(QStringLiteral("Connect fail"), false);
        clock.advance(std::chrono::seconds(5));
    }
    // Two lines remain out of 721 appended. Without the folding the punch would have been pushed
    // out of a box that keeps about 100 lines.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("197803132005011002     Budi Santoso        2026-12-22 8:10:02"),
                                        QStringLiteral("Connect fail (\u00D7720 sejak 08:12)")}));
    EXPECT_EQ(log.textCursor().position(), 0) << "a link line leaves the caret at the start";

    // A run is unbroken: any other line ends it, and the next one starts a new run.
    log.appendLogLine(QStringLiteral("Connected"), false);
    // "Connected" broke the run, so this starts a new one at 09:12. A first occurrence carries
    // neither a count nor a time.
    log.appendRepeatingLine(QStringLiteral("Connect fail"), false);
    EXPECT_EQ(log.lines().last(), QStringLiteral("Connect fail"));
    // Past midnight the run says the day it began.
    clock.advance(std::chrono::hours(16));
    // Sixteen hours after 09:12:30 is 01:12:30 the next day, so the start is written with its
    // date: "09:12" alone would read as a time still to come.
    log.appendRepeatingLine(QStringLiteral("Connect fail"), true);
    EXPECT_EQ(log.lines().last(), QStringLiteral("Connect fail (\u00D72 sejak 2026-12-22 09:12)"));
    // The punch, the folded first run, "Connected" and the second run: a new run adds its own line
    // and does not touch the earlier one.
    EXPECT_EQ(log.lines().size(), 4);
    // The caret rule holds for a folded line as well: this repeat passed true, so the caret goes
    // to the end.
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
}

// With several terminals the terminal box is green with its word only while every one answers, red with the word of
// one that does not otherwise; its tooltip lists each with its state and since when, and the hidden link box says
// connected only while every link is up.
TEST(MainWindow, TheTerminalBoxOfSeveralIsGreenOnlyWhenEveryOneAnswers) {
    LiveState state;
    // Sets the number of terminals before the shown state and the window are built on it.
    state.reset(3);
    ShownState shown(state);
    MainWindow window(shown);
    // This form takes an address and a name for each terminal, in the same order as the state's
    // indexes. An empty name leaves the address alone in the tooltip.
    window.setPeerNames({{QStringLiteral("10.0.0.5"), QStringLiteral("Pintu Utara")},
                         {QStringLiteral("10.0.0.6"), {}},
                         {QStringLiteral("10.0.0.7"), QStringLiteral("Gudang")}},
                        QStringLiteral("presensi.example.go.id"));
    const QDateTime eight(QDate(2026, 12, 22), QTime(8, 0, 0));
    // `minute` marks a check in three places: in the time and the result of its note, since arg()
    // replaces both %1, and in `since`, so the tooltip shows which check it came from.
    const auto peer = [&eight](Reach reach, PeerState::Failure failure, int minute) {
        return PeerState{reach, failure, false,
                         QStringLiteral("Pemeriksaan terakhir: 2026-12-22 08:0%1:00\nHasil %1.").arg(minute),
                         eight.addSecs(60 * minute)};
    };
    // Terminals 0 and 1 answer and terminal 2 is left unchecked. That one alone keeps the box red
    // with "ERROR", the word of a peer not checked yet.
    state.setTerminal(0, peer(Reach::Up, PeerState::Failure::None, 1));
    state.setTerminal(1, peer(Reach::Up, PeerState::Failure::None, 2));
    state.setTerminalLinkUp(0, true);
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("ERROR")) << "one not checked yet";
    EXPECT_EQ(background(box(window, "Text6")), kRed);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("ERROR"));

    // The box takes the word of the terminal that fails, here "ping ERROR" for a name not found,
    // although the other two answer.
    state.setTerminal(2, peer(Reach::Down, PeerState::Failure::NotResolved, 3));
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("ping ERROR"));
    EXPECT_EQ(background(box(window, "Text6")), kRed);
    // One entry for each terminal. The time comes from `since`, the note's own line about the last
    // check is dropped, and its result is indented below. The missing link is mentioned for the
    // second terminal, which answers, but not for the third, where the failed ping already
    // explains it.
    EXPECT_EQ(box(window, "Text6")->toolTip(),
              QStringLiteral("Mesin FP Pintu Utara (10.0.0.5): tersambung sejak 2026-12-22 08:01:00\n"
                             "    Hasil 1.\n"
                             "Mesin FP 10.0.0.6: tersambung sejak 2026-12-22 08:02:00, belum tersambung ke stasiun\n"
                             "    Hasil 2.\n"
                             "Mesin FP Gudang (10.0.0.7): ping ERROR sejak 2026-12-22 08:03:00\n"
                             "    Hasil 3."));

    state.setTerminal(2, peer(Reach::Up, PeerState::Failure::None, 4));
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("tersambung"));
    EXPECT_EQ(background(box(window, "Text6")), kGreen);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("ERROR")) << "two links are down";
    // Link 0 has been up since the start. Link 1 still leaves one down; link 2 completes the set,
    // and the box changes without a repaint, as it does for a single terminal.
    state.setTerminalLinkUp(1, true);
    state.setTerminalLinkUp(2, true);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("TERSAMBUNG")) << "the last link made shows at once";
}
