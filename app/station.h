#pragma once

#include "credentials.h"
#include "indicator_words.h"
#include "settings.h"
#include "shown_state.h"
#include "station_state.h"
#include "status.h"

#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace station {

class AttendanceCapture;
class BackgroundUpload;
class ClockSync;
class CredentialsWatch;
class LogDownload;
class MainWindow;
class MessageBoxPrompt;
class MonitorWindow;
class ProgressDialog;
class ReachabilityChecks;
class RosterRefresh;
class ServerRequests;
class ServiceNotes;
class StationReporter;
class StationSchedule;
class TerminalSite;

// The composition root: owns the settings, the station's live and shown state, the windows, a site for each terminal
// (its link, supervision and back-fill), the server link, every handler object and the schedule, and wires the
// window's clicks, the schedule's ticks and the terminals' events to the handlers.
class Station {
public:
    explicit Station(QString folder);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The main window's load: the station's state, the settings, the credentials, the hidden monitor window
    // and its first terminal check. A failure here means the station cannot start (the window is not shown).
    Status load();
    // A line that the activity log starts with (how the station was started), before anything else.
    void setStartupNotice(QString line) { m_startupNotice = std::move(line); }
    // Where the station keeps its summary and metrics for those who may not open its folder; empty: nowhere.
    void setExportFolder(QString folder) { m_exportFolder = std::move(folder); }
    // Shows the main window and starts the main window's ticks.
    void show();
    MainWindow& mainWindow() const { return *m_window; }

private:
    Status readyStore();
    void wireHandlers();
    void unload();
    // The status line and the terminal box's tooltip from the shown state, the link's trouble and the uploads.
    void showStatus();
    // A terminal's address for the service log's lines, when the station has several; empty with one.
    QString namedAddress(int terminal) const;
    // Each terminal's back-fill reads again, to bring in the punches the store did not take.
    void bringInUnstored();
    // A read of the terminal's log stored all it held: once no terminal owes one, the punches are in.
    void unstoredBroughtInBy(int terminal);

    QString m_folder;
    QString m_startupNotice;
    QString m_exportFolder;
    Settings m_settings;
    LiveState m_state;
    ShownState m_shown{m_state};
    ServerCredentials m_credentials;
    // Why the settings give no server address the station can use; ok when they do.
    Status m_serverProblem = Status::ok();
    // The uploads as the status line tells them, and the punches stored since the last run counted the rest.
    UploadFacts m_uploads;
    qint64 m_storedSinceRun = 0;
    std::unique_ptr<CredentialsWatch> m_credentialsWatch;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MessageBoxPrompt> m_prompt;
    std::unique_ptr<ProgressDialog> m_progress;
    std::unique_ptr<MonitorWindow> m_monitor;
    std::unique_ptr<ReachabilityChecks> m_checks;
    std::unique_ptr<AttendanceCapture> m_capture;
    std::vector<std::unique_ptr<TerminalSite>> m_sites;  // one a terminal, in the settings' order
    QSet<int> m_unstoredOwedBy;  // the terminals whose log may hold a punch the store did not take
    std::unique_ptr<ServerRequests> m_requests;
    std::unique_ptr<BackgroundUpload> m_upload;
    std::unique_ptr<RosterRefresh> m_rosterRefresh;
    std::unique_ptr<LogDownload> m_download;
    std::unique_ptr<ServiceNotes> m_notes;
    std::unique_ptr<StationReporter> m_reporter;
    qint64 m_pendingLeft = -1;  // as the last upload run found it, for the tooltip between runs
    std::unique_ptr<ClockSync> m_clockSync;
    std::unique_ptr<StationSchedule> m_schedule;
};

}  // namespace station
