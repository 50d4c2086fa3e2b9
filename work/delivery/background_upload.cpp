#include "background_upload.h"

namespace station {
namespace {

std::chrono::milliseconds until(const Clock& clock, Clock::Monotonic at) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(at - clock.monotonicNow()));
}

}  // namespace

// Everything a run touches, made, used and deleted on the worker's thread.
class UploadRunner {
public:
    UploadRunner(QString folder, Settings settings, ServerCredentials credentials,
                 const BackgroundUpload::TransportFactory& makeTransport, const StopSignal& stop,
                 std::shared_ptr<const StopSignal> abort, const Clock& clock, DeliveryPolicy::Random random)
        : m_abort(std::move(abort)),
          m_settings(std::move(settings)),
          m_credentials(std::move(credentials)),
          m_transport(makeTransport(*m_abort)),
          m_client(*m_transport, m_settings, m_credentials),
          m_upload(std::move(folder), m_client, &stop, clock, std::move(random)) {}

    UploadRunResult run(DeliveryPolicy::RunKind kind) { return m_upload.runUpload(kind); }
    UploadProbeResult probe() { return m_upload.probe(); }
    // The client reads them at each request; whatever the server refused is tried again at once.
    void setCredentials(const ServerCredentials& credentials) {
        m_credentials = credentials;
        m_upload.policy().restartNow();
    }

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
        limits.stallProbeAfter = kStallProbeAfter;
        return std::make_unique<CurlTransport>(limits, Resolver(), &abort);
    };
}

BackgroundUpload::BackgroundUpload(QString stationFolder, Settings settings, ServerCredentials credentials,
                                   IndicatorView& indicators, ActivityLog& log, const TransportFactory& makeTransport,
                                   const Clock& clock, QObject* parent, DeliveryPolicy::Random random)
    : QObject(parent),
      m_indicators(indicators),
      m_reports(log),
      m_clock(clock),
      m_abort(std::make_shared<StopSignal>()),
      m_worker(
          QStringLiteral("upload"), kStopAfterCut,
          [folder = std::move(stationFolder), settings = std::move(settings), credentials = std::move(credentials),
           makeTransport, abort = m_abort, clock = &clock, random = std::move(random)](const WorkerContext& context) {
              return std::make_unique<UploadRunner>(folder, settings, credentials, makeTransport, context.stop(), abort,
                                                    *clock, random);
          }) {
    qRegisterMetaType<UploadRunResult>();
    qRegisterMetaType<UploadProbeResult>();
    m_retryTimer.setSingleShot(true);
    m_probeTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &BackgroundUpload::onRetryDue);
    connect(&m_probeTimer, &QTimer::timeout, this, &BackgroundUpload::onProbeDue);
}

BackgroundUpload::~BackgroundUpload() {
    stop();
}

void BackgroundUpload::onTick() {
    if (m_running || backingOff()) {
        return;  // the run that goes is the tick's run; a server that refuses or is away gets the back-off's
    }
    startRun(DeliveryPolicy::RunKind::Walk);
}

void BackgroundUpload::requestRun() {
    // While the server refuses or does not answer, a run per punch would be one more failed request each: the
    // back-off and the probe decide when to try again.
    if (backingOff()) {
        return;
    }
    if (m_running) {
        m_again = true;
        return;
    }
    startRun(DeliveryPolicy::RunKind::Fresh);
}

void BackgroundUpload::credentialsChanged(const ServerCredentials& credentials) {
    if (m_worker.isStopAsked()) {
        return;
    }
    // Queued behind the run that goes, if any, and ahead of every later one.
    m_worker.post([credentials](UploadRunner& runner) { runner.setCredentials(credentials); });
    m_retryAt = m_clock.monotonicNow();
    m_retryTimer.stop();
    if (m_running) {
        m_restart = true;
        return;
    }
    startRun(DeliveryPolicy::RunKind::Walk);
}

void BackgroundUpload::onRetryDue() {
    if (!m_running && !backingOff()) {
        startRun(DeliveryPolicy::RunKind::Walk);
    }
}

void BackgroundUpload::startRun(DeliveryPolicy::RunKind kind) {
    if (m_worker.isStopAsked() || m_running || m_indicators.shownState().server.reach != Reach::Up) {
        return;
    }
    m_running = true;
    m_again = false;
    m_worker.call([kind](UploadRunner& runner) { return runner.run(kind); }, this,
                  [this](const UploadRunResult& result) { finished(result); });
}

void BackgroundUpload::finished(const UploadRunResult& result) {
    m_running = false;
    // Once the station stops, what a cut-off run would say (its request was aborted) is not news to anyone.
    if (m_worker.isStopAsked()) {
        return;
    }
    schedule(result.retryAt, result.probeAt);
    m_reports.report(result);
    emit runFinished(result);
    if (m_restart) {
        // The run went with the old credentials: its back-off says nothing of the new ones (the policy was
        // restarted behind it).
        m_restart = false;
        m_retryAt = m_clock.monotonicNow();
        m_retryTimer.stop();
        startRun(DeliveryPolicy::RunKind::Walk);
    } else if (m_again) {
        requestRun();
    }
}

void BackgroundUpload::onProbeDue() {
    if (m_probing || m_running || m_worker.isStopAsked()) {
        return;  // a run's end sets the next probe
    }
    m_probing = true;
    m_worker.call([](UploadRunner& runner) { return runner.probe(); }, this,
                  [this](const UploadProbeResult& result) { probed(result); });
}

void BackgroundUpload::probed(const UploadProbeResult& result) {
    m_probing = false;
    if (m_worker.isStopAsked()) {
        return;
    }
    schedule(result.retryAt, result.probeAt);
    emit probeFinished(result);
    if (result.restart) {
        // The server takes connections again: its waiting punches go now, not at the next tick.
        startRun(DeliveryPolicy::RunKind::Walk);
    }
}

void BackgroundUpload::schedule(Clock::Monotonic retryAt, std::optional<Clock::Monotonic> probeAt) {
    m_retryAt = retryAt;
    m_probeAt = probeAt;
    if (backingOff()) {
        m_retryTimer.start(static_cast<int>(until(m_clock, retryAt).count()));
    } else {
        m_retryTimer.stop();
    }
    if (probeAt) {
        m_probeTimer.start(static_cast<int>(until(m_clock, *probeAt).count()));
    } else {
        m_probeTimer.stop();
    }
}

void BackgroundUpload::requestStop() {
    if (!m_worker.isStopAsked()) {
        m_stopRequestedAt = m_clock.monotonicNow();
        // No row is sent after the one in flight; the runner goes, on its own thread, once that run has ended.
        m_worker.askToStop();
    }
    m_retryTimer.stop();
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
