#pragma once

#include "attendance_upload.h"
#include "clock.h"
#include "credentials.h"
#include "curl_transport.h"
#include "indicator_view.h"
#include "log_box.h"
#include "settings.h"
#include "stop_signal.h"
#include "upload_reports.h"
#include "worker_thread.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace station {

class UploadRunner;

// The whole-request bound of an upload. The run does not hold the window, so a slow but working server gets
// time to answer (one that answers each upload in 11 s still gets every row), while a server that hangs ends the
// run after this long; its rows wait for a later run.
inline constexpr std::chrono::milliseconds kUploadRequestTimeout{30000};

// The attendance upload beside the window. A run goes on a thread of its own when the server indicator shows the
// server answering, no run is going and the delivery policy's back-off allows one: a walk of every row that is due
// at Timer4's tick (and when the back-off ends), and a run of the rows never sent at once when a punch is stored
// or rows wait (a run asked for while one goes follows right after it). Between runs the policy's probe looks for
// a server that does not answer, or, while nothing is pending, whether it still does; a server that takes
// connections again starts a run at once. The worker owns what it touches (its HTTP handle and client, its own
// store connection per run, the policy) and hands back what each run and probe came to as a value; the window's
// thread keeps a copy of the times the policy set and tells the operator (UploadReports).
class BackgroundUpload : public QObject {
    Q_OBJECT

public:
    // A request in flight when the station stops is let finish this long, so that a punch the server has taken is
    // marked and never sent again; then it is cut.
    static constexpr std::chrono::milliseconds kStopGrace{1500};
    static constexpr std::chrono::milliseconds kProbeInterval = DeliveryPolicy::kProbeFast;
    // A request with no byte back for this long has the server probed beside it (CurlLimits::stallProbeAfter).
    static constexpr std::chrono::milliseconds kStallProbeAfter{3000};

    // Makes the run's transport on the worker's behalf; raising the signal must end a request in progress.
    using TransportFactory = std::function<std::unique_ptr<HttpTransport>(const StopSignal& abort)>;
    static TransportFactory curlTransport();

    // The indicators and the log are used on the owner's thread only and must outlive this object; so must the
    // clock, which times the stop's grace.
    // `random` draws the back-off's jitter (DeliveryPolicy::Random); none: the system's.
    BackgroundUpload(QString stationFolder, Settings settings, ServerCredentials credentials, IndicatorView& indicators,
                     ActivityLog& log, const TransportFactory& makeTransport = curlTransport(),
                     const Clock& clock = Clock::system(), QObject* parent = nullptr,
                     DeliveryPolicy::Random random = {});
    ~BackgroundUpload() override;

    // Timer4's tick: a walk, unless the back-off holds.
    void onTick();
    // A punch was stored, or rows wait: a run of the rows never sent now, or right after the one that goes; none
    // while the server refuses or does not answer (the tick and the probe decide then).
    void requestRun();
    // The server credentials were replaced: every later request carries these, and whatever the server refused may
    // pass now, so a walk starts at once whatever the back-off, or right after the run that goes (which was sent
    // with the old ones).
    void credentialsChanged(const ServerCredentials& credentials);
    bool isRunning() const { return m_running; }

    // What the policy's timers call, for tests to call instead of waiting for them: the back-off is over, the probe
    // is due.
    void onRetryDue();
    void onProbeDue();
    // The times the last run or probe set.
    Clock::Monotonic retryAt() const { return m_retryAt; }
    std::optional<Clock::Monotonic> probeAt() const { return m_probeAt; }

    // No row is sent from now on; the request in flight, if any, ends within kStopGrace and its row is marked when
    // accepted.
    void requestStop();
    // requestStop, then waits for the worker's thread to end: past the grace its request is cut, and a run stuck
    // kStopAfterCut beyond that (a store that does not answer) is left behind.
    void stop();

    static constexpr std::chrono::milliseconds kStopAfterCut{3000};

signals:
    // A run has ended and its reports are in the log (on the owner's thread).
    void runFinished(const station::UploadRunResult& result);
    // A probe has looked at the server.
    void probeFinished(const station::UploadProbeResult& result);

private:
    void startRun(DeliveryPolicy::RunKind kind);
    void finished(const UploadRunResult& result);
    void probed(const UploadProbeResult& result);
    // Arms the timers for the times the policy set.
    void schedule(Clock::Monotonic retryAt, std::optional<Clock::Monotonic> probeAt);
    bool backingOff() const { return m_clock.monotonicNow() < m_retryAt; }

    IndicatorView& m_indicators;
    UploadReports m_reports;
    const Clock& m_clock;
    std::shared_ptr<StopSignal> m_abort;  // the request in flight is cut
    WorkerThread<UploadRunner> m_worker;  // its stop signal: no more rows
    QTimer m_retryTimer;
    QTimer m_probeTimer;
    Clock::Monotonic m_stopRequestedAt;
    Clock::Monotonic m_retryAt;
    std::optional<Clock::Monotonic> m_probeAt;
    bool m_running = false;
    bool m_again = false;    // a run was asked for while one went
    bool m_restart = false;  // the credentials changed while a run went: its outcome says nothing of the new ones
    bool m_probing = false;
    bool m_stopped = false;
};

}  // namespace station
