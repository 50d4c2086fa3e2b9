// The station as attendance-station runs it (the same composition root, stop signals and service log), with an
// operator scripted on standard input, for fault tests that press its buttons: "click NAME" clicks the window's
// button of that name. Every message box is answered Yes, or OK where it has no Yes, and its text goes to the
// service log first ("box: ..."), as does the text of each progress dialog that comes up ("progress: ...").

#include "main_window.h"
#include "service_log.h"
#include "station.h"
#include "station_lock.h"
#include "status_words.h"
#include "termination_signals.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

class ScriptedOperator : public QObject {
public:
    explicit ScriptedOperator(QWidget& window) : m_window(window), m_input(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&m_input, &QSocketNotifier::activated, this, &ScriptedOperator::readCommands);
        connect(&m_look, &QTimer::timeout, this, &ScriptedOperator::answerBoxes);
        m_look.start(20);
    }

private:
    void readCommands() {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_input.setEnabled(false);
            return;
        }
        m_pending += QByteArray(buffer, static_cast<int>(got));
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QString command = QString::fromUtf8(m_pending.left(end)).trimmed();
            m_pending.remove(0, end + 1);
            if (command.startsWith(QStringLiteral("click "))) {
                // From the event loop, not from inside this read: the click opens modal boxes of its own.
                QTimer::singleShot(0, this, [this, name = command.mid(6)] {
                    if (auto* button = m_window.findChild<QPushButton*>(name)) {
                        button->click();
                    }
                });
            }
        }
    }

    void answerBoxes() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            station::serviceLogLine(station::LogPriority::Info, QStringLiteral("box"), box->text());
            QAbstractButton* answer = box->button(QMessageBox::Yes);
            (answer != nullptr ? answer : box->button(QMessageBox::Ok))->click();
        } else if (auto* progress = qobject_cast<QProgressDialog*>(modal); progress != nullptr && progress != m_seen) {
            m_seen = progress;
            station::serviceLogLine(station::LogPriority::Info, QStringLiteral("progress"), progress->labelText());
        }
    }

    QWidget& m_window;
    QSocketNotifier m_input;
    QTimer m_look;
    QByteArray m_pending;
    QPointer<QProgressDialog> m_seen;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::signal(SIGPIPE, SIG_IGN);
    station::installNonBlockingMessageHandler();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("attendance-station"));
    const QStringList arguments = QApplication::arguments();
    const qsizetype dir = arguments.indexOf(QStringLiteral("--dir"));
    if (dir < 0 || dir + 1 >= arguments.size()) {
        std::fprintf(stderr, "operated-station: --dir FOLDER\n");
        return 1;
    }
    const QString folder = QDir(arguments[dir + 1]).absolutePath();
    const station::StationLock lock = station::StationLock::tryLock(folder);
    if (!lock.isLocked()) {
        std::fprintf(stderr, "operated-station: the folder is locked\n");
        return 3;
    }
    station::Station station(folder);
    station::closeOnTerminationSignals(station.mainWindow());
    if (station::Status status = station.load(); !status) {
        std::fprintf(stderr, "operated-station: %s\n", station::describeStatus(status).toLocal8Bit().constData());
        return 2;
    }
    station.show();
    ScriptedOperator scripted(station.mainWindow());
    const int exitCode = QApplication::exec();
    station::flushServiceLog(std::chrono::milliseconds(500));
    return exitCode;
}
