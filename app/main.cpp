#include "main_window.h"
#include "message_box_prompt.h"
#include "running_station.h"
#include "service_log.h"
#include "service_log_words.h"
#include "service_watchdog.h"
#include "station.h"
#include "station_export.h"
#include "station_lock.h"
#include "status_words.h"
#include "termination_signals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

enum ExitCode { kExitOk = 0, kExitUsage = 1, kExitStartupFailed = 2, kExitAlreadyRunning = 3 };

bool hasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Start-up failures go to stderr always (the service log) and, when someone can see it, to a message box.
void reportFatal(const QString& message) {
    std::fprintf(stderr, "attendance-station: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    if (hasDisplay()) {
        QMessageBox::critical(nullptr, QString::fromUtf8(station::kApplicationTitle), message);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    // An unattended station without a display still captures and uploads punches: it runs offscreen, and says so.
    const bool noDisplay = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
                           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (noDisplay) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Standard output may be a pipe that goes away; the station must outlive it.
    std::signal(SIGPIPE, SIG_IGN);
    // A stalled reader of standard error must not hold the thread that logs either.
    station::setDroppedLinesNote(station::droppedLinesNote);
    station::installNonBlockingMessageHandler();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("attendance-station"));
    QApplication::setApplicationVersion(QStringLiteral(STATION_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Attendance station: captures the punches of a network fingerprint terminal, stores them and uploads them "
        "to the personnel web service."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption dirOption(
        QStringLiteral("dir"),
        QStringLiteral("Station folder with skpd.txt, node1.txt, node2.txt, dbvokt.mdb and credentials "
                       "(default: the program's own folder)."),
        QStringLiteral("DIR"));
    parser.addOption(dirOption);
    const QCommandLineOption exportOption(
        QStringLiteral("export-dir"),
        QStringLiteral("Folder the station keeps its summary (attendance-station.txt) and metrics "
                       "(attendance-station.prom, for node_exporter's textfile collector) in, for those who may not "
                       "open the station folder; made when missing (default: $XDG_RUNTIME_DIR/attendance-station; "
                       "an empty DIR: none)."),
        QStringLiteral("DIR"));
    parser.addOption(exportOption);
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "attendance-station: %s\n", parser.errorText().toLocal8Bit().constData());
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(kExitOk);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "attendance-station: unexpected argument %s\n",
                     parser.positionalArguments().first().toLocal8Bit().constData());
        return kExitUsage;
    }

    const QString folder =
        QDir(parser.isSet(dirOption) ? parser.value(dirOption) : QCoreApplication::applicationDirPath()).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        reportFatal(
            QStringLiteral("Folder stasiun %1 tidak ada. ").arg(folder) +
            station::startRemedy(station::Status::notFound().withFile(station::FileRole::Folder, folder), folder));
        return kExitStartupFailed;
    }

    // Two stations on one folder would upload the same rows twice and fight over the terminal.
    const station::StationLock lock = station::StationLock::tryLock(folder);
    if (lock.state() == station::StationLock::State::HeldElsewhere) {
        // The one that runs brings its window forward: a second start is most often someone looking for it.
        const QString running =
            QStringLiteral("Stasiun presensi lain sudah berjalan dengan folder %1%2.")
                .arg(folder, lock.holderPid() > 0 ? QStringLiteral(" (PID %1)").arg(lock.holderPid()) : QString());
        const station::RunningStation::Reply reply =
            station::RunningStation::askToShow(folder, std::chrono::milliseconds(2000));
        switch (reply.answer) {
            case station::RunningStation::Answer::Raised:
                std::fprintf(stderr, "attendance-station: %s\n",
                             (running + QStringLiteral(" Jendelanya dimunculkan di layar %1.").arg(reply.where))
                                 .toLocal8Bit()
                                 .constData());
                break;
            case station::RunningStation::Answer::NoWindow:
                reportFatal(running +
                            QStringLiteral(" Stasiun itu berjalan tanpa jendela (offscreen), jadi tidak ada jendela "
                                           "yang dapat dimunculkan; log aktivitasnya ada di jurnal: journalctl --user "
                                           "-t attendance-station"));
                break;
            case station::RunningStation::Answer::None:
                reportFatal(running);
                break;
        }
        return kExitAlreadyRunning;
    }
    if (!lock.isLocked()) {
        reportFatal(QStringLiteral("Folder stasiun %1 tidak dapat dikunci: %2 ")
                        .arg(folder, station::describeStatus(lock.failure())) +
                    station::startRemedy(lock.failure(), folder));
        return kExitAlreadyRunning;
    }

    station::Station station(folder);
    const QString exportFolder =
        parser.isSet(exportOption) ? parser.value(exportOption) : station::defaultExportFolder();
    station.setExportFolder(exportFolder.isEmpty() ? QString() : QDir(exportFolder).absolutePath());
    if (noDisplay) {
        station.setStartupNotice(
            QStringLiteral("Stasiun berjalan tanpa jendela (offscreen) karena tidak ada layar: DISPLAY tidak diatur. "
                           "Presensi tetap diterima, disimpan dan dikirim; log aktivitas tertulis di keluaran "
                           "standar."));
    }
    // Installed before the start-up, so that a stop request during it is held until the window can close.
    station::closeOnTerminationSignals(station.mainWindow());
    if (station::Status status = station.load(); !status) {
        const QString remedy = station::startRemedy(status, folder);
        reportFatal(station::describeStatus(status) + QStringLiteral("\nStasiun presensi tidak dapat dijalankan.") +
                    (remedy.isEmpty() ? QString() : u'\n' + remedy));
        return kExitStartupFailed;
    }
    station.show();
    // A second start on this folder finds this one, and its window.
    const station::RunningStation running(folder, station.mainWindow(), hasDisplay());
    // Only now is the station ready; from here a window's thread that hangs is restarted by the service manager.
    station::ServiceWatchdog watchdog;
    watchdog.ready();
    const int exitCode = QApplication::exec();
    watchdog.stopping();
    // The last lines reach a reader that still reads; one that stalls does not hold the end.
    station::flushServiceLog(std::chrono::milliseconds(500));
    return exitCode;
}
