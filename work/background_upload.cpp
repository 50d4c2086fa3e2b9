#include "background_upload.h"

#include "server_logging.h"

#include <QDeadlineTimer>
#include <QMetaObject>

namespace station {

// Everything a run touches, created on the owner's thread and used on the worker's only.
class UploadRunner : public QObject {
    Q_OBJECT

public:
    UploadRunner(QString folder, Settings settings, ServerCredentials credentials,
                 const BackgroundUpload::TransportFactory& makeTransport, std::shared_ptr<const StopSignal> stop)
        : m_stop(std::move(stop)),
          m_settings(std::move(settings)),
          m_credentials(std::move(credentials)),
          m_transport(makeTransport(*m_stop)),
          m_client(*m_transport, m_settings, m_credentials),
          m_upload(std::move(folder), m_client) {}

    void run() { emit ranOut(m_upload.runUpload()); }

signals:
    void ranOut(const station::UploadRunResult& result);

private:
    std::shared_ptr<const StopSignal> m_stop;  // shared, so that a runner left behind at the end still has it
    Settings m_settings;
    ServerCredentials m_credentials;
    std::unique_ptr<HttpTransport> m_transport;
    ServerClient m_client;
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
                                   IndicatorView& indicators, ActivityLog& log, TransportFactory makeTransport,
                                   QObject* parent)
    : QObject(parent),
      m_indicators(indicators),
      m_reports(log),
      m_stop(std::make_shared<StopSignal>()),
      m_thread(std::make_unique<QThread>()) {
    qRegisterMetaType<UploadRunResult>();
    m_runner =
        new UploadRunner(std::move(stationFolder), std::move(settings), std::move(credentials), makeTransport, m_stop);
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
    if (m_stopped || m_running || m_indicators.shownState().server.reach != Reach::Up) {
        return;
    }
    m_running = true;
    QMetaObject::invokeMethod(
        m_runner, [runner = m_runner] { runner->run(); }, Qt::QueuedConnection);
}

void BackgroundUpload::finished(const UploadRunResult& result) {
    m_running = false;
    // Once the station stops, what a cut-off run would say (its request was aborted) is not news to anyone.
    if (m_stop->raised()) {
        return;
    }
    m_reports.report(result);
    emit runFinished(result);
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
