#pragma once

#include "credentials.h"
#include "curl_transport.h"
#include "indicator_boxes.h"
#include "log_box.h"
#include "settings.h"
#include "stop_signal.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace station {

struct ReportChannel;
class UploadRunner;

// The whole-request bound of an upload. The run no longer holds the window, so a slow but working server gets
// time to answer (one that answers each upload in 11 s still gets every row), while a server that hangs ends the
// run after this long; its rows wait for a later run.
inline constexpr std::chrono::milliseconds kUploadRequestTimeout{30000};

// The attendance upload beside the window: Timer4's tick, on the window's thread, starts a run on a thread of its
// own when the server box reads connected and no run is going, and does nothing while one still is. The run is
// AttendanceUpload's, unchanged: the rows pending at its start in ID order, each accepted row marked before the
// next is sent, a request without reply ending it. The worker owns what it touches (its HTTP handle and client,
// its own store connection per run); the lines it reports reach the activity log through the window's thread.
class BackgroundUpload : public QObject {
    Q_OBJECT

public:
    // Makes the run's transport on the worker's behalf; the stop signal must end a request in progress.
    using TransportFactory = std::function<std::unique_ptr<HttpTransport>(const StopSignal& stop)>;
    static TransportFactory curlTransport();

    // The indicators and the log are used on the owner's thread only and must outlive this object.
    BackgroundUpload(QString stationFolder, Settings settings, ServerCredentials credentials,
                     IndicatorBoxes& indicators, ActivityLog& log, TransportFactory makeTransport = curlTransport(),
                     QObject* parent = nullptr);
    ~BackgroundUpload() override;

    // Timer4's tick.
    void onTick();
    bool isRunning() const { return m_running; }

    // Raises the stop signal: a run in progress ends at once, its request aborted, nothing more marked.
    void requestStop();
    // requestStop, then waits (at most a few seconds) for the worker's thread to end.
    void stop();

signals:
    // A run has ended (on the owner's thread).
    void runFinished();

private:
    void finished();

    IndicatorBoxes& m_indicators;
    ActivityLog& m_log;
    std::shared_ptr<StopSignal> m_stop;
    std::shared_ptr<ReportChannel> m_channel;  // shared with the runner, which may outlive this object
    std::unique_ptr<QThread> m_thread;
    UploadRunner* m_runner = nullptr;  // lives on m_thread; deleted once it has ended
    bool m_running = false;
    bool m_stopped = false;
};

}  // namespace station
