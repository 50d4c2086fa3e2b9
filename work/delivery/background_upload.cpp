#include "background_upload.h"

namespace station {

// Everything a run touches, made, used and deleted on the worker's thread.
class UploadRunner {
public:
    UploadRunner(QString folder, Settings settings, ServerCredentials credentials,
                 const BackgroundUpload::TransportFactory& makeTransport, const StopSignal& stop,
                 std::shared_ptr<const StopSignal> abort)
        : m_abort(std::move(abort)),
          m_settings(std::move(settings)),
          m_credentials(std::move(credentials)),
          m_transport(makeTransport(*m_abort)),
          m_client(*m_transport, m_settings, m_credentials),
          m_upload(std::move(folder), m_client, &stop) {}

    UploadRunResult run() { return m_upload.runUpload(); }
    bool probe() { return m_client.probeServer().isOk(); }
    // The client reads them at each request.
    void setCredentials(const ServerCredentials& credentials) { m_credentials = credentials; }

private:
    // Shared, so that a runner left behind at the end still has it.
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
                                   const Clock& clock, QObject* parent)
    : QObject(parent),
      m_indicators(indicators),
      m_reports(log),
      m_clock(clock),
      m_abort(std::make_shared<StopSignal>()),
      m_worker(QStringLiteral("upload"), kStopAfterCut,
               [folder = std::move(stationFolder), settings = std::move(settings), credentials = std::move(credentials),
                makeTransport, abort = m_abort](const WorkerContext& context) {
                   return std::make_unique<UploadRunner>(folder, settings, credentials, makeTransport, context.stop(),
                                                         abort);
               }) {
    qRegisterMetaType<UploadRunResult>();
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

void BackgroundUpload::credentialsChanged(const ServerCredentials& credentials) {
    if (m_worker.isStopAsked()) {
        return;
    }
    // Queued behind the run that goes, if any, and ahead of every later one.
    m_worker.post([credentials](UploadRunner& runner) { runner.setCredentials(credentials); });
    m_failing = false;
    m_refusing = false;
    m_probeTimer.stop();
    if (m_running) {
        m_renewed = true;
        return;
    }
    startRun();
}

void BackgroundUpload::startRun() {
    if (m_worker.isStopAsked() || m_running || m_indicators.shownState().server.reach != Reach::Up) {
        return;
    }
    m_running = true;
    m_again = false;
    m_worker.call([](UploadRunner& runner) { return runner.run(); }, this,
                  [this](const UploadRunResult& result) { finished(result); });
}

void BackgroundUpload::finished(const UploadRunResult& result) {
    m_running = false;
    // Once the station stops, what a cut-off run would say (its request was aborted) is not news to anyone.
    if (m_worker.isStopAsked()) {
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
    if (m_renewed) {
        m_renewed = false;
        startRun();
    } else if (m_again) {
        requestRun();
    }
}

void BackgroundUpload::probe() {
    if (m_probing || m_running || m_worker.isStopAsked()) {
        return;
    }
    m_probing = true;
    m_worker.call([](UploadRunner& runner) { return runner.probe(); }, this,
                  [this](bool answered) { probed(answered); });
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
    if (!m_worker.isStopAsked()) {
        m_stopRequestedAt = m_clock.monotonicNow();
        // No row is sent after the one in flight; the runner goes, on its own thread, once that run has ended.
        m_worker.askToStop();
    }
    m_probeTimer.stop();
}

void BackgroundUpload::stop() {
    if (m_stopped) {
        return;
    }
    requestStop();
    m_stopped = true;
    // The request in flight gets what is left of its grace to end and be marked; then it is cut, which libcurl's
    // progress callback does within about a second.
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonicNow() - m_stopRequestedAt);
    if (!m_worker.waitFor(std::max(std::chrono::milliseconds(0), kStopGrace - waited))) {
        m_abort->raise();
    }
    (void)m_worker.stop();
}

}  // namespace station
