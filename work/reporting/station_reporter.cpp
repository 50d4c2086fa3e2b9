#include "station_reporter.h"

#include "server_logging.h"
#include "status_words.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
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
    return {};
}

}  // namespace

// The state file's writer, on a thread of its own: the publisher's writes and its once-a-second tick.
class ReportWriter : public QObject {
public:
    explicit ReportWriter(const QString& folder) : m_folder(folder), m_publisher(folder) {}

    void start() {
        m_tick = new QTimer(this);
        m_tick->setInterval(1000);
        connect(m_tick, &QTimer::timeout, this, [this] { note(m_publisher.tick()); });
        m_tick->start();
    }
    void update(const StationReport& report) { note(m_publisher.update(report)); }
    void finish(const StationReport& report) {
        // The last report is written whatever the last write's age: it is the one a reader finds.
        StationReport last = report;
        last.writtenAt = QDateTime::currentDateTime();
        note(writeStationReport(m_folder, last));
        deleteLater();  // with this thread's end, on it
        QThread::currentThread()->quit();
    }

private:
    void note(const Status& status) {
        const QString error = describeStatus(status);
        if (!status && error != m_lastError) {
            qCWarning(lcServer).noquote() << "state file not written:" << error;
        }
        m_lastError = error;
    }

    QString m_folder;
    StationReportPublisher m_publisher;
    QTimer* m_tick = nullptr;
    QString m_lastError;
};

StationReporter::StationReporter(const QString& stationFolder, QString version, const LiveState& state, QObject* parent)
    : QObject(parent), m_thread(std::make_unique<QThread>()) {
    qRegisterMetaType<StationReport>();
    m_report.version = std::move(version);
    m_report.pid = QCoreApplication::applicationPid();
    m_report.started = QDateTime::currentDateTime();
    m_writer = new ReportWriter(stationFolder);
    m_thread->setObjectName(QStringLiteral("state file"));
    m_writer->moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer] { writer->start(); }, Qt::QueuedConnection);
    connect(&state, &LiveState::stateChanged, this, &StationReporter::stateChanged);
    stateChanged(state.state());
}

StationReporter::~StationReporter() {
    stop();
}

void StationReporter::stateChanged(const StationState& state) {
    m_report.terminalLink =
        peerReport(state.terminalLinkUp ? Reach::Up : Reach::Down,
                   state.linkSince.isValid() ? state.linkSince : m_report.started, state.terminal.note);
    m_report.serverReach = peerReport(state.server.reach, state.server.since, state.server.note);
    publish();
}

void StationReporter::punchStored() {
    m_report.lastPunchAt = QDateTime::currentDateTime();
    publish();
}

void StationReporter::uploadRan(const UploadRunResult& result) {
    const QDateTime now = QDateTime::currentDateTime();
    for (const UploadRunResult::HeldBackRow& row : result.heldBack) {
        if (!m_heldBack.contains(row.id)) {
            m_heldBack.insert(row.id);
            m_report.heldBackWhy = heldBackWhy(row.why);
        }
    }
    m_report.heldBackRows = m_heldBack.size();
    UploadReport upload = m_report.lastUpload;
    UploadOutcome outcome = UploadOutcome::None;
    QString cause;
    if (result.trouble == UploadRunResult::Trouble::Server) {
        outcome = UploadOutcome::NoReply;
        cause = describeStatus(result.failure);
    } else if (result.refused > 0 && (result.serverRefuses || result.accepted == 0)) {
        outcome = UploadOutcome::Refused;
        cause = result.refusal;
    } else if (result.accepted > 0) {
        outcome = UploadOutcome::Accepted;
    }
    if (result.accepted > 0) {
        m_report.lastAcceptedAt = now;
    }
    if (outcome != UploadOutcome::None) {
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

void StationReporter::publish() {
    emit reportChanged(m_report);
    if (m_writer != nullptr) {
        QMetaObject::invokeMethod(
            m_writer, [writer = m_writer, report = m_report] { writer->update(report); }, Qt::QueuedConnection);
    }
}

void StationReporter::stop() {
    if (m_writer == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer, report = m_report] { writer->finish(report); }, Qt::QueuedConnection);
    // A write is a few milliseconds; a disk that hangs is not waited for past this.
    if (!m_thread->wait(QDeadlineTimer(1000))) {
        (void)m_thread.release();
        m_writer = nullptr;
        return;
    }
    m_writer = nullptr;  // deleted with its thread's end
}

}  // namespace station
