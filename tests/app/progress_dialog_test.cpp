// The operator's download as the operator sees it: the question answered, the progress dialog over the window
// showing how far the read has come, and the cancel button that stops it at the next round trip.

#include "progress_dialog.h"
#include "clock_sync.h"
#include "event_loop.h"
#include "fake_indicators.h"
#include "fake_terminal.h"
#include "linked_terminal.h"
#include "log_box_widget.h"
#include "log_download.h"
#include "main_window.h"
#include "message_box_prompt.h"
#include "model_terminal.h"
#include "roster_refresh.h"
#include "shared_server.h"
#include "temp_station.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace station {
namespace {

using namespace std::chrono_literals;

// Presses `answer` on every message box that comes up, and notes its text.
class BoxAnswerer : public QObject {
public:
    // Works by polling: a modal box runs its own event loop, and this timer keeps firing in it
    // every 10 ms. An answerer must therefore exist before the call that opens the box. A progress
    // dialog that is the active modal widget fails the cast and is left alone.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer) {
        connect(&m_look, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.append(box->text());
                // One answerer serves a whole run: the question has the wanted button, while a
                // closing message without it gets Ok instead.
                box->button(box->button(m_answer) != nullptr ? m_answer : QMessageBox::Ok)->click();
            }
        });
        m_look.start(10);
    }
    QStringList texts;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_look;
};

TEST(ProgressDialog, ShowsTheReadAsItComesAndItsCancelStopsIt) {
    // Three full fetches, so that a cancel during the read still has a later round trip to stop
    // at. The label checked below gives the total as 12.288, which is 3 × 4096 with a dot between
    // the thousands.
    const int total = 3 * testing::ModelTerminal::kEntriesPerFetch;
    testing::TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")});
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    testing::LinkedTerminal<testing::ModelTerminal> linked([] {
        std::vector<AttendanceLogEntry> stored;
        stored.reserve(total);
        for (int i = 0; i < total; ++i) {
            // The remainders keep each entry a valid date and time: i = 100 gives day 1 + 16 = 17,
            // hour 4, minute 40. Days stay within 1 to 28.
            stored.push_back({QString::number(i), 1, 0, {2026, 12, 1 + i % 28, i % 24, i % 60, 0}, 0});
        }
        auto terminal = std::make_unique<testing::ModelTerminal>(std::move(stored));
        // Slows the read so that the test can see the bar move and press cancel before the last
        // entries are in.
        terminal->setFetchDelay(200ms);
        (void)terminal->connectTerminal(QStringLiteral("127.0.0.1"), kTerminalPort);
        return terminal;
    });
    LiveState state;
    ShownState shown(state);
    MainWindow window(shown);
    window.show();
    MessageBoxPrompt prompt(&window);
    ProgressDialog progress(&window);
    LogAccess access(linked.link);
    LogDownload download(station.folder(), settings, access, prompt, progress, window.activityLog());
    bool finished = false;
    // Connected before the download starts, so the signal cannot be missed.
    QObject::connect(&download, &LogDownload::finished, [&finished] { finished = true; });

    BoxAnswerer yes(QMessageBox::Yes);
    download.downloadLog();  // the question is answered; the read goes on beside the window

    // No spinning is needed here: the dialog is already up when `downloadLog` returns.
    ASSERT_NE(progress.dialog(), nullptr);
    // This reference is good only until the download ends, when `progress.dialog()` becomes null;
    // nothing below the cancel click may use it.
    QProgressDialog& dialog = *progress.dialog();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.parentWidget(), &window);
    // The maximum and the label are checked only after the first progress has arrived, since they
    // depend on the total reported by the read.
    ASSERT_TRUE(testing::spinUntil([&dialog] { return dialog.value() > 0; }));
    EXPECT_EQ(dialog.maximum(), total);
    EXPECT_TRUE(dialog.labelText().startsWith(QStringLiteral("Membaca presensi dari Mesin FP: ")))
        << dialog.labelText().toStdString();
    EXPECT_TRUE(dialog.labelText().endsWith(QStringLiteral(" dari 12.288"))) << dialog.labelText().toStdString();

    auto* cancel = dialog.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Batal"));
    cancel->click();
    // The click only asks for a stop. The read ends later, so the outcome is looked at once
    // `finished` has come.
    ASSERT_TRUE(testing::spinUntil([&finished] { return finished; }));
    EXPECT_EQ(progress.dialog(), nullptr);
    EXPECT_LT(download.lastOutcome().entriesRead, total);
    EXPECT_TRUE(download.lastOutcome().cancelled);
    ASSERT_FALSE(yes.texts.isEmpty());
    EXPECT_TRUE(yes.texts.last().startsWith(QStringLiteral("Pengambilan data presensi dibatalkan")))
        << yes.texts.last().toStdString();
}

// The operator's requests to the server as the operator sees them: the question answered, the dialog over the
// window with a busy bar and "Batal" while the server is waited for, and the message once it has answered.
class ServerDialogs : public ::testing::Test {
protected:
    ServerDialogs() {
        window.show();
        boxes.showServer(true);
        boxes.shown.terminals[0].linkUp = true;
    }
    // The dialog up, over the window, modal to it, busy: true once the server is being waited for.
    ::testing::AssertionResult dialogWaits(const QString& text) {
        // Needs `server.hold()` beforehand: only a request that is held back stays waiting long
        // enough to be seen here.
        if (!testing::spinUntil([this] { return server.waiting() == 1; })) {
            return ::testing::AssertionFailure() << "the server was not asked";
        }
        QProgressDialog* dialog = progress.dialog();
        // A maximum of 0, with the minimum also at 0, is how Qt shows a busy bar without a
        // percentage.
        if (dialog == nullptr || !dialog->isVisible() || dialog->windowModality() != Qt::WindowModal ||
            dialog->parentWidget() != &window || dialog->maximum() != 0 || dialog->labelText() != text) {
            return ::testing::AssertionFailure() << "no busy dialog over the window saying " << text.toStdString();
        }
        return ::testing::AssertionSuccess();
    }
    // Call it only while a dialog is up, as it dereferences the dialog. A null result then means
    // that the dialog offers no cancel.
    QPushButton* cancelButton() const { return progress.dialog()->findChild<QPushButton*>(); }

    // The order of these members matters: `requests` is built from `settings` and `server`,
    // `window` from `shown`, and `prompt` and `progress` from `window`. Destruction runs
    // backwards, so both are gone before the window they point to.
    testing::TempStation station;
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    testing::SharedServer server;
    ServerRequests requests{settings, ServerCredentials{}, server.transports()};
    LiveState state;
    ShownState shown{state};
    MainWindow window{shown};
    MessageBoxPrompt prompt{&window};
    ProgressDialog progress{&window};
    testing::FakeIndicators boxes;
};

TEST_F(ServerDialogs, RosterRefreshWaitsBehindADialogWhoseCancelKeepsTheOldRoster) {
    server.with([](testing::FakeTransport& fake) {
        fake.always(QStringLiteral("/ravo-api/index.php/FP_pegawai"),
                    testing::FakeTransport::reply("<xml><item><nip>1</nip><nama>Ani</nama><finger_id>7</finger_id>"
                                                  "</item></xml>"));
    });
    // The reply is set up but held back, so the first refresh can end only through its cancel
    // button.
    server.hold();
    RosterRefresh refresh(station.folder(), requests, boxes, prompt, progress, window.activityLog());
    BoxAnswerer yes(QMessageBox::Yes);
    refresh.refreshRoster();
    ASSERT_TRUE(dialogWaits(QStringLiteral("Mengambil data Pegawai dari server...")));
    ASSERT_NE(cancelButton(), nullptr);
    EXPECT_EQ(cancelButton()->text(), QStringLiteral("Batal"));
    cancelButton()->click();
    // The server is still holding its reply, so this also shows that a cancelled refresh does not
    // wait for it.
    ASSERT_TRUE(testing::spinUntil([&refresh] { return !refresh.isRunning(); }));
    ASSERT_TRUE(testing::spinUntil([&yes] { return yes.texts.size() == 2; }));
    EXPECT_EQ(yes.texts,
              (QStringList{QStringLiteral("Perbaharui data Pegawai ?"),
                           QStringLiteral("Pengambilan data Pegawai dibatalkan, data lama tetap dipakai.")}));
    EXPECT_EQ(progress.dialog(), nullptr);

    // The same object runs again after a cancel, now with the reply let through. Each run adds a
    // question and a closing message, so the count goes from 2 to 4, and the single item in the
    // reply gives "1 pegawai".
    server.letGo();
    refresh.refreshRoster();
    ASSERT_TRUE(testing::spinUntil([&yes] { return yes.texts.size() == 4; }));
    EXPECT_EQ(yes.texts.last(), QStringLiteral("Data Pegawai Sudah Diperrbaharui"));
    EXPECT_EQ(window.activityLog().lines().last(), QStringLiteral("Data Pegawai diperbaharui dari server: 1 pegawai."));
}

// A terminal that answers the clock only once the test lets it (or after 10 s), so that the step can be looked at.
class HeldClockTerminal : public testing::FakeTerminal {
public:
    TerminalStatus setTerminalClock(int terminalNumber, const CivilTime& time) override {
        // The limit of 2000 waits of 5 ms lets the call end even when a failed assertion leaves
        // the test before it sets `answer`.
        for (int waited = 0; !answer && waited < 2000; ++waited) {
            QThread::msleep(5);
        }
        return FakeTerminal::setTerminalClock(terminalNumber, time);
    }
    // Atomic because the test sets it while `setTerminalClock` is polling it on another thread.
    std::atomic<bool> answer = false;
};

TEST_F(ServerDialogs, ClockSyncWaitsForTheServerWithACancelAndForTheTerminalWithout) {
    server.with([](testing::FakeTransport& fake) {
        fake.always(QStringLiteral("/ravo-api/index.php/FP_waktu"),
                    testing::FakeTransport::reply("\"08:05:09 25-12-2026\""));
    });
    // Two holds make the two steps visible in turn: the server keeps its reply until `letGo`, then
    // the terminal keeps its own until `answer` is set.
    server.hold();
    testing::LinkedTerminal<HeldClockTerminal> linked;
    ClockSync sync(settings, linked.link, requests, boxes, prompt, progress, window.activityLog());
    bool finished = false;
    QObject::connect(&sync, &ClockSync::finished, [&finished] { finished = true; });
    BoxAnswerer yes(QMessageBox::Yes);
    sync.syncClock();
    ASSERT_TRUE(dialogWaits(QStringLiteral("Meminta waktu dari server...")));
    ASSERT_NE(cancelButton(), nullptr);
    EXPECT_EQ(cancelButton()->text(), QStringLiteral("Batal"));

    server.letGo();
    // The label changes some time after the server's reply, and the dialog may be null in between,
    // so each look checks for that first.
    ASSERT_TRUE(testing::spinUntil([this] {
        return progress.dialog() != nullptr && progress.dialog()->labelText().startsWith(QStringLiteral("Mengatur"));
    }));
    // The server's time comes with the day first and the label puts the year first: "08:05:09
    // 25-12-2026" becomes "2026-12-25 08:05:09".
    EXPECT_EQ(progress.dialog()->labelText(), QStringLiteral("Mengatur jam Mesin FP ke 2026-12-25 08:05:09"));
    EXPECT_EQ(cancelButton(), nullptr) << "a terminal asked to set its clock is let finish";
    linked.terminal().answer = true;
    ASSERT_TRUE(testing::spinUntil([&finished] { return finished; }));
    ASSERT_TRUE(testing::spinUntil([&yes] { return yes.texts.size() == 2; }));
    EXPECT_EQ(yes.texts.last(), QStringLiteral("Waktu sudah disinkronisasi.."));
    EXPECT_EQ(progress.dialog(), nullptr);
}

TEST(ProgressDialog, WorkThatCannotStopHasNoCancelButtonAndABusyBar) {
    QWidget parent;
    ProgressDialog progress(&parent);
    // The null second argument is what leaves the cancel button out. `begin`, `update` and `end`
    // take effect before they return, so nothing here spins the event loop.
    progress.begin(QStringLiteral("Mengatur jam Mesin FP"), nullptr);
    ASSERT_NE(progress.dialog(), nullptr);
    EXPECT_EQ(progress.dialog()->findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(progress.dialog()->maximum(), 0);
    // An update changes the text of the dialog already up, here with a total of -1 in place of a
    // count.
    progress.update(QStringLiteral("Menghapus presensi di Mesin FP"), 0, -1);
    EXPECT_EQ(progress.dialog()->labelText(), QStringLiteral("Menghapus presensi di Mesin FP"));
    progress.end();
    EXPECT_EQ(progress.dialog(), nullptr);
}

}  // namespace
}  // namespace station
