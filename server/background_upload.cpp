#include "background_upload.h"

#include "attendance_upload.h"
#include "server_client.h"
#include "server_logging.h"
#include "status_words.h"

#include <QDeadlineTimer>
#include <QMetaObject>

#include <mutex>

namespace station {

// The way from a run's reports to the owner's activity log; closed (owner null) once the owner stops.
struct ReportChannel {
    std::mutex mutex;
    QObject* owner = nullptr;
    ActivityLog* log = nullptr;
};

namespace {

// The gate was passed at the tick, on the window's thread: the run itself never reads the window's boxes.
struct PassedGate : IndicatorBoxes {
    QString serverBoxText() const override { return QStringLiteral("tersambung"); }
    QString terminalBoxText() const override { return QString(); }
    QString linkBoxText() const override { return QString(); }
    void setLinkBoxText(const QString&) override {}
};

// Hands each line to the owner's thread. Once the station stops, what a cut-off run would say (its request was
// aborted) is not news to anyone, and is dropped.
class QueuedLog : public ActivityLog {
public:
    QueuedLog(std::shared_ptr<ReportChannel> channel, std::shared_ptr<const StopSignal> stop)
        : m_channel(std::move(channel)), m_stop(std::move(stop)) {}

    void appendLogLine(const QString& text, bool moveCaretToEnd) override {
        // Under the channel's lock: the owner closes it before it goes, so it cannot go while a line is handed over.
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->owner == nullptr || m_stop->raised()) {
            return;
        }
        QMetaObject::invokeMethod(
            m_channel->owner,
            [log = m_channel->log, stop = m_stop, text, moveCaretToEnd] {
                if (!stop->raised()) {
                    log->appendLogLine(text, moveCaretToEnd);
                }
            },
            Qt::QueuedConnection);
    }
    void focusActivityLog() override {}

private:
    std::shared_ptr<ReportChannel> m_channel;
    std::shared_ptr<const StopSignal> m_stop;
};

}  // namespace

// Everything a run touches, created on the owner's thread and used on the worker's only.
class UploadRunner : public QObject {
    Q_OBJECT

public:
    UploadRunner(QString folder, Settings settings, ServerCredentials credentials,
                 const BackgroundUpload::TransportFactory& makeTransport, std::shared_ptr<ReportChannel> channel,
                 std::shared_ptr<const StopSignal> stop)
        : m_stop(std::move(stop)),
          m_settings(std::move(settings)),
          m_credentials(std::move(credentials)),
          m_transport(makeTransport(*m_stop)),
          m_client(*m_transport, m_settings, m_credentials),
          m_log(std::move(channel), m_stop),
          m_upload(std::move(folder), m_client, m_gate, m_log) {}

    void run() {
        m_upload.runUpload();
        emit ranOut();
    }

signals:
    void ranOut();

private:
    std::shared_ptr<const StopSignal> m_stop;  // shared, so that a runner left behind at the end still has it
    Settings m_settings;
    ServerCredentials m_credentials;
    std::unique_ptr<HttpTransport> m_transport;
    ServerClient m_client;
    PassedGate m_gate;
    QueuedLog m_log;
    AttendanceUpload m_upload;
};

BackgroundUpload::TransportFactory BackgroundUpload::curlTransport() {
    return [](const StopSignal& stop) {
        CurlLimits limits;
        limits.requestTimeout = kUploadRequestTimeout;
        return std::make_unique<CurlTransport>(limits, Resolver(), &stop);
    };
}

BackgroundUpload::BackgroundUpload(QString stationFolder, Settings settings, ServerCredentials credentials,
                                   IndicatorBoxes& indicators, ActivityLog& log, TransportFactory makeTransport,
                                   QObject* parent)
    : QObject(parent),
      m_indicators(indicators),
      m_log(log),
      m_stop(std::make_shared<StopSignal>()),
      m_channel(std::make_shared<ReportChannel>()),
      m_thread(std::make_unique<QThread>()) {
    m_channel->owner = this;
    m_channel->log = &m_log;
    m_runner = new UploadRunner(std::move(stationFolder), std::move(settings), std::move(credentials), makeTransport,
                                m_channel, m_stop);
    // Queued: the signal comes from the worker's thread. Destroying this object disconnects it safely.
    connect(m_runner, &UploadRunner::ranOut, this, &BackgroundUpload::finished, Qt::QueuedConnection);
    m_thread->setObjectName(QStringLiteral("upload"));
    m_runner->moveToThread(m_thread.get());
    m_thread->start();
}

BackgroundUpload::~BackgroundUpload() {
    stop();
}

void BackgroundUpload::onTick() {
    if (m_stopped || m_running || !isConnectedWord(m_indicators.serverBoxText())) {
        return;
    }
    m_running = true;
    QMetaObject::invokeMethod(
        m_runner, [runner = m_runner] { runner->run(); }, Qt::QueuedConnection);
}

void BackgroundUpload::finished() {
    m_running = false;
    emit runFinished();
}

void BackgroundUpload::requestStop() {
    m_stop->raise();
}

void BackgroundUpload::stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_stop->raise();
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->owner = nullptr;
    }
    m_thread->quit();
    // An aborted request ends within about a second; a run stuck past this (a store that does not answer) is
    // left to the end of the process rather than holding the station's stop.
    if (!m_thread->wait(QDeadlineTimer(5000))) {
        qCWarning(lcServer) << "the upload did not end in time; left to the end of the program";
        disconnect(m_runner, nullptr, this, nullptr);
        (void)m_thread.release();
        m_runner = nullptr;
        return;
    }
    delete m_runner;
    m_runner = nullptr;
}

}  // namespace station

#include "background_upload.moc"
