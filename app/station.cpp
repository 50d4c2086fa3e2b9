#include "station.h"

#include "attendance_capture.h"
#include "background_upload.h"
#include "clock_sync.h"
#include "connection_supervisor.h"
#include "credentials_watch.h"
#include "curl_transport.h"
#include "folder_file.h"
#include "indicator_words.h"
#include "log_box_widget.h"
#include "log_download.h"
#include "main_window.h"
#include "message_box_prompt.h"
#include "monitor_window.h"
#include "monitor_words.h"
#include "progress_dialog.h"
#include "reachability_checks.h"
#include "roster_refresh.h"
#include "server_address.h"
#include "server_requests.h"
#include "service_notes.h"
#include "station_reporter.h"
#include "station_schedule.h"
#include "status_words.h"
#include "store.h"
#include "terminal_factory.h"
#include "terminal_site.h"

#include <QCoreApplication>

namespace station {

Station::Station(QString folder)
    : m_folder(std::move(folder)),
      m_window(std::make_unique<MainWindow>(m_shown)),
      m_prompt(std::make_unique<MessageBoxPrompt>(m_window.get())),
      m_progress(std::make_unique<ProgressDialog>(m_window.get())) {}

Station::~Station() = default;

Status Station::load() {
    ServiceNotes::write(
        startNote(QCoreApplication::applicationVersion(), QCoreApplication::applicationPid(), m_folder));
    m_state.reset();
    m_shown.repaintIndicators();
    if (!m_startupNotice.isEmpty()) {
        m_window->activityLog().appendLogLine(m_startupNotice, true);
    }

    // In a folder that its group or others may write, another local user could plant a link or a file of their own
    // under a station file's name between two looks.
    if (Status folder = stationFolderRefusal(m_folder); !folder) {
        return folder;
    }
    StatusOr<Settings> settings = loadSettings(m_folder);
    if (!settings) {
        return settings.status();
    }
    m_settings = *settings;
    const QList<TerminalSetting> terminals = m_settings.terminals();
    m_state.reset(static_cast<int>(terminals.size()));
    m_shown.repaintIndicators();
    // Read here once for the monitor's ping; the server client reads it by the same rule for every request. Capture,
    // the local store and the terminal's work need no server: without a usable address the station runs all the
    // same, its server shown down with the reason, and the uploads wait.
    const StatusOr<ServerAddress> serverAddress = m_settings.serverHostRead
                                                      ? ServerAddress::parse(m_settings.serverHost)
                                                      : StatusOr<ServerAddress>(m_settings.serverHostRead);
    m_serverProblem = serverAddress.status();
    const QString serverHost = serverAddress ? serverAddress->host() : QString();

    m_credentialsWatch = std::make_unique<CredentialsWatch>(m_folder);
    CredentialsLoad credentials = m_credentialsWatch->load();
    if (credentials.status.is(FileCause::HardLinked)) {
        return credentials.status;
    }
    if (!credentials.status) {
        m_window->activityLog().appendLogLine(describeStatus(credentials.status), true);
        m_uploads.trouble = UploadFacts::Trouble::NoCredentials;
        m_uploads.troubleSince = Clock::system().now();
    }
    m_credentials = credentials.credentials;
    if (Status store = readyStore(); !store) {
        return store;
    }

    // What the administrator's log and the state file say follows the live state from the first check on.
    QStringList terminalHosts;
    for (const TerminalSetting& terminal : terminals) {
        terminalHosts.append(terminal.address);
    }
    m_notes = std::make_unique<ServiceNotes>(terminalHosts,
                                             serverAddress ? serverHost : QString::fromLatin1(kServerHostFile));
    QObject::connect(&m_state, &LiveState::stateChanged, m_window.get(),
                     [this](const StationState& state) { m_notes->stateChanged(state); });
    m_reporter = std::make_unique<StationReporter>(m_folder, QCoreApplication::applicationVersion(), m_state, terminals,
                                                   Clock::system(), m_exportFolder);
    m_window->setPeerNames(terminals, serverHost);
    if (!m_serverProblem) {
        m_uploads.trouble = UploadFacts::Trouble::NoAddress;
        m_uploads.troubleSince = Clock::system().now();
        m_window->activityLog().appendTroubleLine(unusableServerLine(m_serverProblem), true);
        m_state.setServer({Reach::Down, PeerState::Failure::NoAnswer, false, unusableServerNote(m_serverProblem), {}});
    }

    wireHandlers();

    // The monitor's own load checks the terminal once, before the main window is shown; its ticks run from then.
    m_monitor = std::make_unique<MonitorWindow>();
    static const MonitorWords checkWords;
    m_checks = std::make_unique<ReachabilityChecks>(m_settings, serverHost, m_state, m_monitor->monitorLog(),
                                                    m_window->activityLog(), checkWords);
    m_checks->onLoad();
    m_schedule->startChecks();
    return Status::ok();
}

Status Station::readyStore() {
    // Opened once before any handler: a database made elsewhere gets the station's own indexes here, at the start,
    // rather than under the first punch, and an unsafe one (a link, another user's, a second name) stops the start.
    // A missing one does not: each punch says so, and the terminal keeps it.
    StatusOr<std::unique_ptr<Store>> store = Store::openStore(m_folder);
    if (!store) {
        return store.status().isUnsafe() ? store.status() : Status::ok();
    }
    if (const std::optional<StoreUpgrade>& upgrade = (*store)->upgrade()) {
        ServiceNotes::write(storeUpgradeNote(*upgrade));
    }
    // How many punches wait for the server, once; from here the upload's runs and the stores count them.
    if (StatusOr<qint64> pending = (*store)->pendingCount()) {
        m_uploads.pending = *pending;
    }
    return Status::ok();
}

void Station::wireHandlers() {
    ActivityLog& log = m_window->activityLog();
    m_capture = std::make_unique<AttendanceCapture>(m_folder, m_settings, log);
    // The operator's requests to the server go beside the window, one at a time.
    m_requests = std::make_unique<ServerRequests>(m_settings, m_credentials);
    // Each terminal's link and everything done on it run beside the window, on a thread of the terminal's own.
    QList<DownloadSite> downloadSites;
    QList<ClockSite> clockSites;
    for (const TerminalPlace& place : TerminalPlace::of(m_settings)) {
        auto site = std::make_unique<TerminalSite>(
            place, [](const StopSignal& stop) { return makeTcpTerminal(&stop); }, m_folder, m_settings, m_shown,
            m_state, log);
        QObject::connect(&site->link(), &TerminalLink::attendanceEvent, m_window.get(),
                         [this](const AttendanceEvent& punch) { m_capture->onAttendance(punch); });
        const QString named = place.named ? place.terminal.address : QString();
        QObject::connect(&site->backFill(), &BackFill::rowsStored, m_window.get(), [this] { m_upload->requestRun(); });
        QObject::connect(&site->backFill(), &BackFill::finished, m_window.get(),
                         [this, named, index = static_cast<int>(m_sites.size())](const DownloadOutcome& outcome) {
                             m_storedSinceRun += outcome.entriesStored;
                             ServiceNotes::write(backFillNote(outcome, named));
                             if (outcome.complete()) {
                                 unstoredBroughtInBy(index);
                             }
                         });
        downloadSites.append({place, &site->logAccess()});
        clockSites.append({place, &site->link()});
        m_sites.push_back(std::move(site));
    }
    // The upload runs beside the window with its own copies of what it needs.
    m_upload = std::make_unique<BackgroundUpload>(m_folder, m_settings, m_credentials, m_shown, log);
    m_rosterRefresh = std::make_unique<RosterRefresh>(m_folder, *m_requests, m_shown, *m_prompt, *m_progress, log);
    m_download = std::make_unique<LogDownload>(m_folder, m_settings, downloadSites, *m_prompt, *m_progress, log);
    m_clockSync = std::make_unique<ClockSync>(clockSites, *m_requests, m_shown, *m_prompt, *m_progress, log);

    // A punch stored, in whatever way, goes to the server at once when it can; so do the rows waiting at the start,
    // once the indicator first shows the server answering.
    m_capture->setOnStored([this] {
        m_reporter->punchStored();
        ++m_storedSinceRun;
        m_upload->requestRun();
    });
    QObject::connect(m_download.get(), &LogDownload::rowsStored, m_window.get(), [this] { m_upload->requestRun(); });
    // A punch the store did not take is in its terminal's log: once the store takes writes again (a punch, the
    // upload's marks), each terminal's back-fill brings in what it holds, and once every terminal's read has
    // stored everything the punches are in.
    m_capture->setOnUnstored([this](qint64 count) {
        m_reporter->punchesUnstored(count);
        for (std::size_t index = 0; index < m_sites.size(); ++index) {
            m_unstoredOwedBy.insert(static_cast<int>(index));
        }
    });
    m_capture->setOnStoresAgain([this] { bringInUnstored(); });
    QObject::connect(m_download.get(), &LogDownload::concluded, m_window.get(),
                     [this](int terminal, const DownloadOutcome& outcome, bool clearing, bool cleared) {
                         m_storedSinceRun += outcome.entriesStored;
                         ServiceNotes::write(downloadNote(outcome, clearing, cleared, namedAddress(terminal)));
                         if (outcome.complete()) {
                             unstoredBroughtInBy(terminal);
                         }
                     });
    QObject::connect(m_upload.get(), &BackgroundUpload::runFinished, m_window.get(),
                     [this](const UploadRunResult& result) {
                         m_reporter->uploadRan(result);
                         m_pendingLeft = result.pendingLeft;
                         m_window->setUploadNote(uploadNote(m_reporter->report(), m_pendingLeft));
                         m_uploads = readUploads(m_uploads, result, m_reporter->report(), Clock::system().now());
                         m_storedSinceRun = 0;
                         showStatus();
                         if (result.accepted > 0 && result.trouble != UploadRunResult::Trouble::Store &&
                             m_capture->unstoredPunches() > 0) {
                             bringInUnstored();  // the store took the marks: it takes writes again
                         }
                     });
    QObject::connect(m_upload.get(), &BackgroundUpload::probeFinished, m_window.get(),
                     [this](const UploadProbeResult& result) {
                         m_reporter->uploadProbed(result);
                         m_window->setUploadNote(uploadNote(m_reporter->report(), m_pendingLeft));
                     });
    QObject::connect(
        m_clockSync.get(), &ClockSync::clockSet, m_window.get(),
        [this](int terminal, const CivilTime& time) { ServiceNotes::write(clockNote(time, namedAddress(terminal))); });
    // A password changed with station-setup credentials holds from the next request on, the window's and the
    // upload's; a file that cannot be used changes nothing.
    QObject::connect(m_credentialsWatch.get(), &CredentialsWatch::replaced, m_window.get(),
                     [this](const ServerCredentials& credentials) {
                         m_credentials = credentials;
                         ServiceNotes::write(credentialsNote(credentials.userName));
                         m_requests->setCredentials(credentials);
                         m_upload->credentialsChanged(credentials);
                     });
    QObject::connect(m_credentialsWatch.get(), &CredentialsWatch::refused, m_window.get(),
                     [](const Status& why) { ServiceNotes::write(credentialsRefusedNote(why)); });
    m_rosterRefresh->setOnReplaced([](qsizetype employees) { ServiceNotes::write(rosterNote(employees)); });
    QObject::connect(&m_shown, &ShownState::repainted, m_window.get(),
                     [this](const StationState& before, const StationState& now) {
                         if (now.server.reach == Reach::Up && before.server.reach != Reach::Up) {
                             m_upload->requestRun();
                         }
                         showStatus();
                     });
    QObject::connect(&m_shown, &ShownState::linkShownUp, m_window.get(), [this] { showStatus(); });

    MainWindow::Actions actions;
    actions.refreshRoster = [this] { m_rosterRefresh->refreshRoster(); };
    actions.syncClock = [this] { m_clockSync->syncClock(); };
    actions.downloadLog = [this] { m_download->downloadLog(); };
    actions.downloadAndClearLog = [this] { m_download->downloadAndClearLog(); };
    actions.unload = [this] { unload(); };
    m_window->setActions(std::move(actions));

    StationSchedule::Handlers ticks;
    ticks.repaintIndicators = [this] { m_shown.repaintIndicators(); };
    ticks.uploadTick = [this] {
        m_capture->letGoOfReplacedStore();
        m_upload->onTick();
    };
    ticks.serverCheck = [this] {
        // A server the settings give no usable address of is not looked for: its box keeps the reason.
        if (m_serverProblem) {
            m_checks->onServerTick();
        }
    };
    for (std::size_t index = 0; index < m_sites.size(); ++index) {
        TerminalSite* site = m_sites[index].get();
        ticks.terminals.push_back({[site] { site->onRearmTick(); }, [site] { site->onConnectTick(); },
                                   [this, index] { m_checks->onTerminalTick(static_cast<int>(index)); }});
    }
    m_schedule = std::make_unique<StationSchedule>(std::move(ticks), log);
}

void Station::showStatus() {
    const StationState shown = m_shown.shownState();
    StatusFacts facts;
    for (int index = 0; index < shown.terminals.size() && index < static_cast<int>(m_sites.size()); ++index) {
        const TerminalState& state = shown.terminals[index];
        const TerminalSite& site = *m_sites[static_cast<std::size_t>(index)];
        TerminalFacts terminal;
        terminal.name = site.place().named ? site.place().terminal.label() : QString();
        terminal.reach = state.reach;
        terminal.linkUp = state.linkUp;
        terminal.linkSince = state.linkSince;
        terminal.trouble = site.supervisor().trouble();
        facts.terminals.append(terminal);
    }
    facts.server = shown.server;
    facts.uploads = m_uploads;
    if (facts.uploads.pending >= 0) {
        facts.uploads.pending += m_storedSinceRun;
    }
    facts.now = Clock::system().now();
    m_window->showStatus(statusLine(facts));
    QStringList notes;
    for (const TerminalFacts& terminal : facts.terminals) {
        notes.append(linkNote(terminal));
    }
    m_window->setLinkNotes(notes);
}

void Station::bringInUnstored() {
    for (const auto& site : m_sites) {
        site->backFill().onLinkUp();  // a terminal whose link is down reads at its link up, as always
    }
}

void Station::unstoredBroughtInBy(int terminal) {
    m_unstoredOwedBy.remove(terminal);
    if (m_unstoredOwedBy.isEmpty() && m_capture->unstoredPunches() > 0) {
        m_capture->unstoredBroughtIn();
    }
}

QString Station::namedAddress(int terminal) const {
    if (m_sites.size() < 2 || terminal < 0 || terminal >= static_cast<int>(m_sites.size())) {
        return {};
    }
    return m_sites[static_cast<std::size_t>(terminal)]->place().terminal.address;
}

void Station::show() {
    showStatus();
    m_window->show();
    m_schedule->start();
    m_credentialsWatch->start();
}

// Every wait beside the window is told to end first, so that they end while the terminal is disconnected.
void Station::unload() {
    m_schedule->stop();
    m_credentialsWatch.reset();
    m_upload->requestStop();
    // A roster or time request the operator waits for is cut; nothing is told of it any more.
    m_requests->requestStop();
    // Cuts every terminal's wait and asks each for its goodbye, side by side; then waits for each, storing what
    // its link had read before it went.
    for (const auto& site : m_sites) {
        site->link().askToStop();
    }
    for (const auto& site : m_sites) {
        site->link().stop();
    }
    // The monitor's unload: its ticks end, then a check in progress, then its pingers go.
    m_schedule->stopChecks();
    m_checks.reset();
    m_upload->stop();
    m_requests->stop();
    m_reporter->stop();
    ServiceNotes::write(stopNote());
}

}  // namespace station
