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
                 const BackgroundUpload::TransportFactory& makeTransport, std::shared_ptr<const StopSignal> stop,
                 std::shared_ptr<const StopSignal> abort)
        : m_stop(std::move(stop)),
          m_abort(std::move(abort)),
          m_settings(std::move(settings)),
          m_credentials(std::move(credentials)),
          m_transport(makeTransport(*m_abort)),
          m_client(*m_transport, m_settings, m_credentials),
          m_upload(std::move(folder), m_client, m_stop.get()) {}

    void run() { emit ranOut(m_upload.runUpload()); }
    void probe() { emit probed(m_client.probeServer().isOk()); }

signals:
    void ranOut(const station::UploadRunResult& result);
    void probed(bool answered);

private:
    // Shared, so that a runner left behind at the end still has them.
    std::shared_ptr<const StopSignal> m_stop;
    std::shared_ptr<const StopSignal> m_abort;
    Settings m_settings;
    ServerCredentials m_credentials;
    std::unique_ptr<HttpTransport> m_transport;
    ServerClient m_client;
    AttendanceUpload m_upload;
};

BackgroundUpload::TransportFactory BackgroundUpload::curlTransport() {
    return [](const StopSignal& abort) {
        CurlLimits limits;
        limits.requestTimeout = kUploadRequestTimeout;
        return std::make_unique<CurlTransport>(limits, Resolver(), &abort);
    };
}

BackgroundUpload::BackgroundUpload(QString stationFolder, Settings settings, ServerCredentials credentials,
                                   IndicatorView& indicators, ActivityLog& log, const TransportFactory& makeTransport,
                                   QObject* parent)
    : QObject(parent),
      m_indicators(indicators),
      m_reports(log),
      m_stop(std::make_shared<StopSignal>()),
      m_abort(std::make_shared<StopSignal>()),
      m_thread(std::make_unique<QThread>()) {
    qRegisterMetaType<UploadRunResult>();
    m_runner = new UploadRunner(std::move(stationFolder), std::move(settings), std::move(credentials), makeTransport,
                                m_stop, m_abort);
    // Queued: the signals come from the worker's thread. Destroying this object disconnects them safely.
    connect(m_runner, &UploadRunner::ranOut, this, &BackgroundUpload::finished, Qt::QueuedConnection);
    connect(m_runner, &UploadRunner::probed, this, &BackgroundUpload::probed, Qt::QueuedConnection);
    m_thread->setObjectName(QStringLiteral("upload"));
    m_runner->moveToThread(m_thread.get());
    m_thread->start();
    m_probeTimer.setInterval(static_cast<int>(kProbeInterval.count()));
    connect(&m_probeTimer, &QTimer::timeout, this, &BackgroundUpload::probe);
}

BackgroundUpload::~BackgroundUpload() {
    stop();
}

void BackgroundUpload::onTick() {
    if (m_running) {
        return;  // the run that goes is the tick's run
    }
    startRun();
}

void BackgroundUpload::requestRun() {
    // While the server fails or refuses, a run per punch would be one more failed request each: the tick and the
    // probe decide when to try again.
    if (m_failing || m_refusing) {
        return;
    }
    if (m_running) {
        m_again = true;
        return;
    }
    startRun();
}

void BackgroundUpload::startRun() {
    if (m_stopped || m_stop->raised() || m_running || m_indicators.shownState().server.reach != Reach::Up) {
        return;
    }
    m_running = true;
    m_again = false;
    QMetaObject::invokeMethod(
        m_runner, [runner = m_runner] { runner->run(); }, Qt::QueuedConnection);
}

void BackgroundUpload::finished(const UploadRunResult& result) {
    m_running = false;
    // Once the station stops, what a cut-off run would say (its request was aborted) is not news to anyone.
    if (m_stop->raised()) {
        return;
    }
    m_failing = result.trouble == UploadRunResult::Trouble::Server;
    m_refusing = result.serverRefuses;
    if (m_failing) {
        m_probeTimer.start();
    } else {
        m_probeTimer.stop();
    }
    m_reports.report(result);
    emit runFinished(result);
    if (m_again) {
        requestRun();
    }
}

void BackgroundUpload::probe() {
    if (m_probing || m_running || m_stop->raised()) {
        return;
    }
    m_probing = true;
    QMetaObject::invokeMethod(
        m_runner, [runner = m_runner] { runner->probe(); }, Qt::QueuedConnection);
}

void BackgroundUpload::probed(bool answered) {
    m_probing = false;
    if (answered && m_failing) {
        // The server takes connections again: its waiting punches go now, not at the next tick.
        m_probeTimer.stop();
        m_failing = false;
        startRun();
    }
}

void BackgroundUpload::requestStop() {
    if (!m_stop->raised()) {
        m_sinceStopRequested.start();
        m_stop->raise();
    }
    m_probeTimer.stop();
}

void BackgroundUpload::stop() {
    if (m_stopped) {
        return;
    }
    requestStop();
    m_stopped = true;
    // The runner goes on its own thread, where its libcurl handle was used, once the run that goes has ended; the
    // thread's end deletes it.
    QMetaObject::invokeMethod(
        m_runner,
        [runner = m_runner] {
            runner->deleteLater();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // The request in flight gets what is left of its grace to end and be marked; then it is cut, which libcurl's
    // progress callback does within about a second.
    const qint64 graceLeft = std::max<qint64>(0, kStopGrace.count() - m_sinceStopRequested.elapsed());
    if (!m_thread->wait(QDeadlineTimer(graceLeft))) {
        m_abort->raise();
    }
    // A run stuck past this (a store that does not answer) is left to the end of the process rather than holding
    // the station's stop.
    if (!m_thread->wait(QDeadlineTimer(3000))) {
        qCWarning(lcServer) << "the upload did not end in time; left to the end of the program";
        disconnect(m_runner, nullptr, this, nullptr);
        (void)m_thread.release();
        m_runner = nullptr;
        return;
    }
    m_runner = nullptr;  // deleted with its thread's end
}

}  // namespace station

#include "background_upload.moc"
