/*
 * Opens the prompt's real modal boxes and answers them from inside their own event loop, since a
 * modal box holds up the caller until it closes. A helper queues a look at the box, runs the
 * prompt call, and hands back a copy of what was shown. The test then compares title, text, icon
 * and buttons for a question and a message.
 */
#include "message_box_prompt.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace station {
namespace {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Runs `show` (which opens a modal message box), looks at the box once it is up and presses `answer`.
SeenBox answerTheBox(const std::function<void()>& show, QMessageBox::StandardButton answer) {
    SeenBox seen;
    std::function<void()> look = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may not be up at the first look, so it tries again every 10 ms.
        if (box == nullptr) {
            QTimer::singleShot(10, look);
            return;
        }
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(answer)->click();
    };
    // Queued before `show` runs, because `show` returns only when the box has closed. `look`
    // refers to locals of this function, so `show` must not return with a look still pending.
    QTimer::singleShot(0, look);
    show();
    return seen;
}

TEST(MessageBoxPrompt, QuestionsAreTitledKonfirmasiAloneAndMessagesByTheApplication) {
    QWidget parent;
    MessageBoxPrompt prompt(&parent);
    bool answer = false;
    const SeenBox question =
        answerTheBox([&] { answer = prompt.ask(QStringLiteral("Ambil data dari Mesin FP?")); }, QMessageBox::Yes);
    EXPECT_TRUE(answer);
    EXPECT_EQ(question.title, QStringLiteral("Konfirmasi"));
    EXPECT_EQ(question.text, QStringLiteral("Ambil data dari Mesin FP?"));
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // `answer` is still true from the first question, so false here can only come from pressing
    // No.
    answerTheBox([&] { answer = prompt.ask(QStringLiteral("?")); }, QMessageBox::No);
    EXPECT_FALSE(answer);

    const SeenBox message =
        answerTheBox([&] { prompt.inform(QStringLiteral("Data presensi sudah diambil ")); }, QMessageBox::Ok);
    EXPECT_EQ(message.title, QString::fromUtf8(kApplicationTitle));
    EXPECT_EQ(message.buttons, QMessageBox::Ok);
    EXPECT_EQ(message.icon, QMessageBox::NoIcon);
    // A display name would be appended to every window's title by the window system ("Konfirmasi — ...").
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

}  // namespace
}  // namespace station
