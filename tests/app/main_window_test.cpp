#include "main_window.h"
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

QLineEdit* box(const MainWindow& window, const char* name) {
    return qobject_cast<QLineEdit*>(window.control(QString::fromLatin1(name)));
}

QColor background(const QLineEdit* b) {
    return b->palette().color(QPalette::Active, QPalette::Base);
}

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);

}  // namespace

TEST(MainWindow, LayoutTextsAndInitialState) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    shown.repaintIndicators();
    window.show();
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
    EXPECT_FALSE(box(window, "Text2")->isVisible());
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("ERROR"));
    EXPECT_EQ(window.focusWidget(), window.control(QStringLiteral("Command4")));
    EXPECT_TRUE(window.activityLog().lines().isEmpty());
}

TEST(MainWindow, RepaintShowsTheLatestStateAndColoursByTheConnectedTest) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    PeerState peer;
    peer.reach = Reach::Down;
    peer.failure = PeerState::Failure::NotResolved;
    state.setTerminal(peer);
    peer.reach = Reach::Up;  // only the latest value shows
    peer.failure = PeerState::Failure::None;
    state.setTerminal(peer);
    peer.reach = Reach::Down;
    peer.failure = PeerState::Failure::NoAnswer;
    state.setServer(peer);
    state.setTerminalLinkUp(true);
    shown.repaintIndicators();

    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("tersambung"));
    EXPECT_EQ(background(box(window, "Text6")), kGreen);
    EXPECT_EQ(box(window, "Text11")->text(), QStringLiteral("error"));
    EXPECT_EQ(background(box(window, "Text11")), kRed);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("TERSAMBUNG"));
    EXPECT_EQ(background(box(window, "Text2")), QColor(128, 255, 128));  // never recoloured

    state.setTerminal(peer);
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
    PeerState answering;
    answering.reach = Reach::Up;
    state.setTerminal(answering);

    state.setTerminalLinkUp(true);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("TERSAMBUNG"));
    EXPECT_TRUE(shown.shownState().terminalLinkUp);
    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("ERROR")) << "the rest waits for the repaint";
    EXPECT_EQ(shown.shownState().terminal.reach, Reach::Unknown);

    state.setTerminalLinkUp(false);
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("TERSAMBUNG"));
    EXPECT_TRUE(shown.shownState().terminalLinkUp);
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text2")->text(), QStringLiteral("ERROR"));
    EXPECT_EQ(box(window, "Text6")->text(), QStringLiteral("tersambung"));
}

TEST(MainWindow, CaretFollowsTheAppendRule) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    LogBoxWidget& log = window.activityLog();
    for (int i = 0; i < 50; ++i) {
        log.appendLogLine(QStringLiteral("punch %1").arg(i), true);
    }
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
    log.appendLogLine(QStringLiteral("DisConnected"), false);
    EXPECT_EQ(log.textCursor().position(), 0);
    EXPECT_EQ(log.lines().last(), QStringLiteral("DisConnected"));
    EXPECT_EQ(log.lines().size(), 51);
}

// The window shows a roster name as it came (only the service log escapes what a terminal reader could misread).
TEST(MainWindow, ActivityLogShowsNamesAsTheyCame) {
    LogBoxWidget log(QString(), nullptr, 100);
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
    ASSERT_GE(lines.size(), 100);
    ASSERT_LE(lines.size(), 110);
    EXPECT_EQ(lines.first(), QStringLiteral("line %1").arg(250 - lines.size()));
    EXPECT_EQ(lines.last(), QStringLiteral("line 249"));
}

// The ticks are the schedule's, which the station builds beside the window.
TEST(MainWindow, ClicksTicksAndCloseReachTheirActions) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    QStringList calls;
    auto record = [&calls](const char* name) { return [&calls, name] { calls.append(QString::fromLatin1(name)); }; };
    window.setActions({record("roster"), record("clock"), record("download"), record("clear"), record("unload")});
    StationSchedule::Handlers ticks;
    ticks.rearmTick = record("rearm");
    ticks.connectTick = record("connect");
    ticks.uploadTick = record("upload");
    StationSchedule schedule(std::move(ticks), window.activityLog());
    for (const char* name : {"Command10", "Command4", "Command11", "Command12"}) {
        qobject_cast<QPushButton*>(window.control(QString::fromLatin1(name)))->click();
    }
    for (Tick tick : {Tick::Rearm, Tick::Connect, Tick::Upload}) {
        QMetaObject::invokeMethod(&schedule.timer(tick), "timeout");
    }
    window.show();
    window.close();
    window.close();
    EXPECT_EQ(calls, QStringList({"roster", "clock", "download", "clear", "rearm", "connect", "upload", "unload"}));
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
    state.setServer({Reach::Up, PeerState::Failure::None, false, serverNote, {}});
    state.setTerminal({Reach::Down, PeerState::Failure::NoAnswer, false, terminalNote, {}});
    EXPECT_EQ(box(window, "Text11")->toolTip(), QStringLiteral("Belum diperiksa.")) << "before the repaint";
    shown.repaintIndicators();
    QLineEdit* server = box(window, "Text11");
    EXPECT_EQ(server->toolTip(), serverNote);
    EXPECT_EQ(box(window, "Text6")->toolTip(), terminalNote);

    QHelpEvent hover(QEvent::ToolTip, server->rect().center(), server->mapToGlobal(server->rect().center()));
    QApplication::sendEvent(server, &hover);
    EXPECT_EQ(QToolTip::text(), serverNote);
    QToolTip::hideText();
}

TEST(MainWindow, FocusActivityLogMovesTheFocusAndAHandlerFailureIsLogged) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    MainWindow::Actions actions;
    actions.refreshRoster = [] { throw std::runtime_error("boom"); };
    window.setActions(actions);
    window.show();
    QApplication::setActiveWindow(&window);
    window.activityLog().focusActivityLog();
    QApplication::processEvents();
    EXPECT_EQ(window.focusWidget(), &window.activityLog());

    qobject_cast<QPushButton*>(window.control(QStringLiteral("Command10")))->click();
    ASSERT_EQ(window.activityLog().lines().size(), 1);
    EXPECT_TRUE(window.activityLog().lines().first().contains(QStringLiteral("boom")));
}

// Each indicator's tooltip names its peer; the server's adds what the uploads came to.
TEST(MainWindow, TooltipsNameThePeerAndTheServersTellsTheUploads) {
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    window.setPeerNames(QStringLiteral("10.0.0.5"), QStringLiteral("presensi.example.go.id"));
    state.setServer({Reach::Up, PeerState::Failure::None, false, QStringLiteral("Menjawab ping dalam 4 ms."), {}});
    StationReport report;
    report.lastUpload = {UploadOutcome::Refused,
                         QStringLiteral("HTTP 401, nama pengguna atau sandi server ditolak"),
                         QDateTime(QDate(2026, 12, 24), QTime(8, 1, 2)),
                         {}};
    window.setUploadNote(uploadNote(report, 4));
    shown.repaintIndicators();
    EXPECT_EQ(box(window, "Text11")->toolTip(),
              QStringLiteral("Server presensi.example.go.id\nMenjawab ping dalam 4 ms.\nPresensi belum terkirim: 4.\n"
                             "Pengiriman terakhir: DITOLAK server (HTTP 401, nama pengguna atau sandi server "
                             "ditolak), 2026-12-24 08:01:02."));
    EXPECT_EQ(box(window, "Text6")->toolTip(), QStringLiteral("Mesin FP 10.0.0.5\nBelum diperiksa."));
}
