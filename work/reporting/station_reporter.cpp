/*
 * Gathers live state, stored punches and upload results into one StationReport, m_report, and
 * passes it on at each change. publish() emits the report and posts a copy to ReportWriter, which
 * works on a thread of its own, so the two share no report and need no lock. There the publisher
 * writes the state file, and a tick each second lets the export follow once the file holds the
 * change. stop() hands over the last report, which is written at once.
 */
#include "station_reporter.h"

#include "server_logging.h"
#include "service_notes.h"
#include "station_export.h"
#include "status_words.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>

namespace station {
namespace {

// The note on one line, as a reader prints it after the state: "Pemeriksaan terakhir: ...; Menjawab ping ...".
PeerReport peerReport(Reach reach, const QDateTime& since, const QString& note) {
    return {reach, since, QString(note).replace(u'\n', QStringLiteral("; "))};
}

QString heldBackWhy(HeldBack why) {
    switch (why) {
        case HeldBack::Undecodable:
            return QStringLiteral("undecodable record");
        case HeldBack::NotFourPieces:
            return QStringLiteral("record not of four pieces");
        case HeldBack::ImpossibleDate:
            return QStringLiteral("impossible date or time, or a year outside the terminal's calendar");
    }
    // Reached only by a value outside the cases above; the reason is then empty.
    return {};
}

}  // namespace

// The state file's writer, on a thread of its own: the publisher's writes and its once-a-second tick, and the export
// that follows the file.
class ReportWriter {
public:
    ReportWriter(const QString& folder, const Clock& clock, const QString& exportFolder, const QString& version)
        : m_folder(folder), m_clock(clock), m_publisher(folder, clock) {
        // Without an export folder m_export stays empty, and each use below tests for that.
        if (!exportFolder.isEmpty()) {
            m_export.emplace(folder, exportFolder, QSysInfo::machineHostName(), version, clock);
        }
        m_tick.setInterval(1000);
        // The lambda runs on the thread where the timer ticks. The tick comes before the export,
        // so a change the publisher writes now can be exported in the same round.
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            note(m_publisher.tick());
            exportIfDue();
        });
        m_tick.start();
    }

    void update(const StationReport& report) {
        // Kept for the tick, which does the exporting; an update by itself exports nothing.
        m_last = report;
        note(m_publisher.update(report));
    }
    void finish(const StationReport& report) {
        // Stopped first, so that no later tick follows the last report.
        m_tick.stop();
        // The last report is written whatever the last write's age: it is the one a reader finds.
        StationReport last = report;
        // The report goes to the file without the publisher here, so the time of writing is set by
        // hand.
        last.writtenAt = m_clock.now();
        note(writeStationReport(m_folder, last));
        if (m_export) {
            // Comes after the state file, because the export looks at the station folder. It does
            // not ask isDue(), so the last state goes out even when the previous export is a
            // second old.
            noteExport(m_export->write(last, true));
        }
    }

private:
    void note(const Status& status) {
        const QString error = describeStatus(status);
        // The same error is logged once while it lasts. A success replaces m_lastError too, so the
        // error is logged again if it returns later.
        if (!status && error != m_lastError) {
            qCWarning(lcServer).noquote() << "state file not written:" << error;
        }
        m_lastError = error;
    }
    // Once the state file holds the change, the export follows it.
    void exportIfDue() {
        // The export reads the station folder but remembers *m_last as exported. Run while a
        // change is still pending, it would put out the old content and count the new report as
        // done, leaving the files behind until the next renewal.
        if (m_export && m_last && !m_publisher.hasPendingChange() && m_export->isDue(*m_last)) {
            noteExport(m_export->write(*m_last));
        }
    }
    // The administrator hears where the export goes, and of each new trouble with it once.
    void noteExport(const Status& status) {
        // Example: failures A, A, B, then two successes write a warning for A, one for B and one
        // info line; the second success is silent.
        if (!status) {
            const QString error = describeStatus(status);
            if (error != m_lastExportError) {
                ServiceNotes::write({LogPriority::Warning, QStringLiteral("station"),
                                     QStringLiteral("summary and metrics not written: %1").arg(error)});
            }
            m_lastExportError = error;
            return;
        }
        // Says something at the first success and at the first one after a failure. If the very
        // first try failed, m_exported is still false and the line reads "written to", not
        // "written again to".
        if (!m_exported || !m_lastExportError.isEmpty()) {
            ServiceNotes::write(
                {LogPriority::Info, QStringLiteral("station"),
                 QStringLiteral("summary and metrics %1 %2 (%3, %4), renewed every minute")
                     .arg(m_exported ? QStringLiteral("written again to") : QStringLiteral("written to"),
                          m_export->folder(), QString::fromLatin1(kExportSummaryFile),
                          QString::fromLatin1(kExportMetricsFile))});
        }
        m_exported = true;
        m_lastExportError.clear();
    }

    QString m_folder;
    const Clock& m_clock;
    StationReportPublisher m_publisher;
    std::optional<StationExport> m_export;
    std::optional<StationReport> m_last;
    QTimer m_tick;  // made on the writer's thread, so it ticks there
    QString m_lastError;
    QString m_lastExportError;
    bool m_exported = false;
};

StationReporter::StationReporter(const QString& stationFolder, QString version, const LiveState& state,
                                 QList<TerminalSetting> terminals, const Clock& clock, const QString& exportFolder,
                                 QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_terminals(std::move(terminals)),
      m_writer(QStringLiteral("state file"), kStopWait,
               [stationFolder, clock = &clock, exportFolder, version](const WorkerContext&) {
                   // Runs later, when the worker makes its writer, so it holds its own copies of
                   // the folder and version. The clock is held by pointer and must outlive the
                   // worker.
                   return std::make_unique<ReportWriter>(stationFolder, *clock, exportFolder, version);
               }) {
    // Lets reportChanged carry the report through queued connections to receivers on other
    // threads.
    qRegisterMetaType<StationReport>();
    // The move must stay behind the initializers: the writer's lambda has already copied the
    // version there.
    m_report.version = std::move(version);
    m_report.pid = QCoreApplication::applicationPid();
    m_report.started = m_clock.now();
    connect(&state, &LiveState::stateChanged, this, &StationReporter::stateChanged);
    // Takes in the state as it is now, since the signal tells only of later changes. This also
    // publishes the first report.
    stateChanged(state.state());
}

StationReporter::~StationReporter() {
    stop();
}

void StationReporter::stateChanged(const StationState& state) {
    // The list is rebuilt each time, in the order of the state, and joined with the settings by
    // index. A terminal without a setting gets an empty default one.
    m_report.terminals.clear();
    for (int index = 0; index < state.terminals.size(); ++index) {
        const TerminalState& terminal = state.terminals[index];
        const TerminalSetting setting = index < m_terminals.size() ? m_terminals[index] : TerminalSetting{};
        // Up or down comes from the link, not from the reach check, though the check's note goes
        // along. With no valid link time yet, the station's start stands in for it.
        m_report.terminals.append(
            {setting.address, setting.name,
             peerReport(terminal.linkUp ? Reach::Up : Reach::Down,
                        terminal.linkSince.isValid() ? terminal.linkSince : m_report.started, terminal.reach.note)});
    }
    // Worked out from the list just built, so it must come after the loop.
    m_report.terminalLink = worstTerminalLink(m_report.terminals);
    m_report.serverReach = peerReport(state.server.reach, state.server.since, state.server.note);
    publish();
}

void StationReporter::punchStored() {
    // The time at which the station was told of the punch, not the time stamped on the punch
    // itself.
    m_report.lastPunchAt = m_clock.now();
    publish();
}

void StationReporter::uploadRan(const UploadRunResult& result) {
    const QDateTime now = m_clock.now();
    for (const UploadRunResult::HeldBackRow& row : result.heldBack) {
        // A row held back in several runs is counted once: runs with rows 7 and 9, then 9 and 12,
        // make 3. The reason shown is that of the row newly added last.
        if (!m_heldBack.contains(row.id)) {
            m_heldBack.insert(row.id);
            m_report.heldBackWhy = heldBackWhy(row.why);
        }
    }
    m_report.heldBackRows = m_heldBack.size();
    m_report.refusedRowCount = result.refusedRowCount;
    // Each run's refused rows replace the earlier list, unlike the held-back rows, which add up.
    m_report.refusedRows.clear();
    for (const DeliveryPolicy::RefusedRow& row : result.refusedRows) {
        m_report.refusedRows.append(
            {row.enrollNumber, row.dateText, row.timeText, refusalCause(row.lastReply), row.since, row.refusals});
    }
    serviceSeen(result.service);
    // Changed on a copy and put back only when the run had an outcome. A run with nothing
    // accepted, nothing refused and no server trouble leaves the last upload as it was.
    UploadReport upload = m_report.lastUpload;
    UploadOutcome outcome = UploadOutcome::None;
    QString cause;
    // Tested before the plain server trouble below, which would otherwise take this case as
    // NoReply. The failure is wrapped as an answer so that classifyAnswer() can judge it.
    if (result.trouble == UploadRunResult::Trouble::Server &&
        classifyAnswer(StatusOr<UploadReply>(result.failure)) == Delivery::RefusedAll) {
        // A certificate or the handshake: no request gets through until someone acts.
        outcome = UploadOutcome::Refused;
        cause = describeStatus(result.failure);
    } else if (result.trouble == UploadRunResult::Trouble::Server) {
        outcome = UploadOutcome::NoReply;
        cause = describeStatus(result.failure);
    } else if (result.refused > 0 && (result.serverRefuses || result.accepted == 0)) {
        // Some refused rows do not make the upload refused: 3 refused and 40 accepted is Accepted
        // unless serverRefuses is set, while 3 refused and none accepted is Refused.
        outcome = UploadOutcome::Refused;
        cause = result.refusal;
    } else if (result.accepted > 0) {
        outcome = UploadOutcome::Accepted;
    }
    // Apart from the outcome: a run that got rows accepted before the server failed is NoReply,
    // yet still moves this time.
    if (result.accepted > 0) {
        m_report.lastAcceptedAt = now;
    }
    if (outcome != UploadOutcome::None) {
        // `since` marks the start of a row of equal outcomes, `at` the latest one: NoReply at
        // 08:00 and 08:05 gives since 08:00, at 08:05. The comparison must precede the assignment
        // below.
        if (outcome != upload.outcome) {
            upload.since = now;
        }
        upload.outcome = outcome;
        upload.cause = cause;
        upload.at = now;
        m_report.lastUpload = upload;
    }
    publish();
}

void StationReporter::uploadProbed(const UploadProbeResult& result) {
    // A probe changes only what is known of the service; the last upload and its cause stay.
    serviceSeen(result.service);
    publish();
}

void StationReporter::serviceSeen(const DeliveryPolicy::ServiceView& service) {
    using State = DeliveryPolicy::ServiceView::State;
    switch (service.state) {
        case State::Unknown:
            // Nothing learned, so the earlier finding stays in the report.
            return;
        case State::Answering:
            m_report.serverService = {Reach::Up, service.since, QString()};
            m_report.serviceRefuses = false;
            return;
        case State::NotAnswering:
            m_report.serverService = {Reach::Down, service.since, describeStatus(service.failure)};
            m_report.serviceRefuses = false;
            return;
        case State::Refusing:
            // A refusal by a reply is an answer (the uploads tell it); one of every connection is not.
            m_report.serviceRefuses = !service.failure.isOk();
            // A refusal by reply therefore shows the service as Up with the refusal as its note,
            // and serviceRefuses stays false.
            m_report.serverService = m_report.serviceRefuses
                                         ? PeerReport{Reach::Down, service.since, describeStatus(service.failure)}
                                         : PeerReport{Reach::Up, service.since, refusalCause(service.reply)};
            return;
    }
}

void StationReporter::punchesUnstored(qint64 count) {
    // Looks at the old count, so it must come before the new one is set. Counts of 2, 5 and 0 keep
    // the time of the 2 through the 5, and the 0 clears it.
    if (count > 0 && m_report.unstoredPunches == 0) {
        m_report.unstoredSince = m_clock.now();
    } else if (count == 0) {
        m_report.unstoredSince = QDateTime();
    }
    m_report.unstoredPunches = count;
    publish();
}

void StationReporter::publish() {
    emit reportChanged(m_report);
    // The report is captured by value: the writer may run later, while m_report is already
    // changing for the next event.
    m_writer.post([report = m_report](ReportWriter& writer) { writer.update(report); });
}

void StationReporter::stop() {
    // The last report travels with the request to stop, so finish() gets the state as of this
    // call, including changes the publisher may not have written yet.
    m_writer.askToStop([report = m_report](ReportWriter& writer) { writer.finish(report); });
    (void)m_writer.stop();
}

}  // namespace station
