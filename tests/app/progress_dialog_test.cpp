// The operator's download as the operator sees it: the question answered, the progress dialog over the window
// showing how far the read has come, and the cancel button that stops it at the next round trip.

#include "progress_dialog.h"
#include "event_loop.h"
#include "linked_terminal.h"
#include "log_box_widget.h"
#include "log_download.h"
#include "main_window.h"
#include "message_box_prompt.h"
#include "model_terminal.h"
#include "temp_station.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace station {
namespace {

using namespace std::chrono_literals;

// Presses `answer` on every message box that comes up, and notes its text.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer) {
        connect(&m_look, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.append(box->text());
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
    const int total = 3 * testing::ModelTerminal::kEntriesPerFetch;
    testing::TempStation station({QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")});
    const Settings settings{QStringLiteral("U1"), QStringLiteral("127.0.0.1:1"), QStringLiteral("127.0.0.1")};
    testing::LinkedTerminal<testing::ModelTerminal> linked([] {
        std::vector<AttendanceLogEntry> stored;
        stored.reserve(total);
        for (int i = 0; i < total; ++i) {
            stored.push_back({QString::number(i), 1, 0, {2026, 12, 1 + i % 28, i % 24, i % 60, 0}, 0});
        }
        auto terminal = std::make_unique<testing::ModelTerminal>(std::move(stored));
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
    QObject::connect(&download, &LogDownload::finished, [&finished] { finished = true; });

    BoxAnswerer yes(QMessageBox::Yes);
    download.downloadLog();  // the question is answered; the read goes on beside the window

    ASSERT_NE(progress.dialog(), nullptr);
    QProgressDialog& dialog = *progress.dialog();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.parentWidget(), &window);
    ASSERT_TRUE(testing::spinUntil([&dialog] { return dialog.value() > 0; }));
    EXPECT_EQ(dialog.maximum(), total);
    EXPECT_TRUE(dialog.labelText().startsWith(QStringLiteral("Membaca presensi dari Mesin FP: ")))
        << dialog.labelText().toStdString();
    EXPECT_TRUE(dialog.labelText().endsWith(QStringLiteral(" dari 12.288"))) << dialog.labelText().toStdString();

    auto* cancel = dialog.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Batal"));
    cancel->click();
    ASSERT_TRUE(testing::spinUntil([&finished] { return finished; }));
    EXPECT_EQ(progress.dialog(), nullptr);
    EXPECT_LT(download.lastOutcome().entriesRead, total);
    EXPECT_TRUE(download.lastOutcome().cancelled);
    ASSERT_FALSE(yes.texts.isEmpty());
    EXPECT_TRUE(yes.texts.last().startsWith(QStringLiteral("Pengambilan data presensi dibatalkan")))
        << yes.texts.last().toStdString();
}

TEST(ProgressDialog, WorkThatCannotStopHasNoCancelButtonAndABusyBar) {
    QWidget parent;
    ProgressDialog progress(&parent);
    progress.begin(QStringLiteral("Mengatur jam Mesin FP"), nullptr);
    ASSERT_NE(progress.dialog(), nullptr);
    EXPECT_EQ(progress.dialog()->findChild<QPushButton*>(), nullptr);
    EXPECT_EQ(progress.dialog()->maximum(), 0);
    progress.update(QStringLiteral("Menghapus presensi di Mesin FP"), 0, -1);
    EXPECT_EQ(progress.dialog()->labelText(), QStringLiteral("Menghapus presensi di Mesin FP"));
    progress.end();
    EXPECT_EQ(progress.dialog(), nullptr);
}

}  // namespace
}  // namespace station
