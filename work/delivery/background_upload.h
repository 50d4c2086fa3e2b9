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

namespace station {

class UploadRunner;

// The whole-request bound of an upload. The run does not hold the window, so a slow but working server gets
// time to answer (one that answers each upload in 11 s still gets every row), while a server that hangs ends the
// run after this long; its rows wait for a later run.
inline constexpr std::chrono::milliseconds kUploadRequestTimeout{30000};

// The attendance upload beside the window. A run goes on a thread of its own when the server indicator shows the
// server answering and no run is going: at Timer4's tick, and at once when a punch is stored or rows wait (a run
// asked for while one goes follows right after it). While the server does not answer, a connection is tried every
// kProbeInterval and a run starts as soon as one is taken; while it fails or refuses, only those and the tick send,
// one request each. The worker owns what it touches (its HTTP handle and client, its own store connection per run)
// and hands back what the run came to as a value; the window's thread tells the operator (UploadReports).
class BackgroundUpload : public QObject {
    Q_OBJECT

public:
    // A request in flight when the station stops is let finish this long, so that a punch the server has taken is
    // marked and never sent again; then it is cut.
    static constexpr std::chrono::milliseconds kStopGrace{1500};
    static constexpr std::chrono::milliseconds kProbeInterval{2000};

    // Makes the run's transport on the worker's behalf; raising the signal must end a request in progress.
    using TransportFactory = std::function<std::unique_ptr<HttpTransport>(const StopSignal& abort)>;
    static TransportFactory curlTransport();

    // The indicators and the log are used on the owner's thread only and must outlive this object; so must the
    // clock, which times the stop's grace.
    BackgroundUpload(QString stationFolder, Settings settings, ServerCredentials credentials, IndicatorView& indicators,
                     ActivityLog& log, const TransportFactory& makeTransport = curlTransport(),
                     const Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~BackgroundUpload() override;

    // Timer4's tick.
    void onTick();
    // A punch was stored, or rows wait: a run now, or right after the one that goes.
    void requestRun();
    // The server credentials were replaced: every later request carries these, and whatever back-off the runs were
    // in, a run starts now, or right after the one that goes (which was sent with the old ones).
    void credentialsChanged(const ServerCredentials& credentials);
    bool isRunning() const { return m_running; }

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

private:
    void startRun();
    void finished(const UploadRunResult& result);
    void probe();
    void probed(bool answered);

    IndicatorView& m_indicators;
    UploadReports m_reports;
    const Clock& m_clock;
    std::shared_ptr<StopSignal> m_abort;  // the request in flight is cut
    WorkerThread<UploadRunner> m_worker;  // its stop signal: no more rows
    QTimer m_probeTimer;
    Clock::Monotonic m_stopRequestedAt;
    bool m_running = false;
    bool m_again = false;     // a run was asked for while one went
    bool m_renewed = false;   // the credentials changed while a run went: its outcome says nothing of the new ones
    bool m_failing = false;   // the last run got no reply
    bool m_refusing = false;  // the last run ended on a status that is no success
    bool m_probing = false;
    bool m_stopped = false;
};

}  // namespace station
