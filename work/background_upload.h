#pragma once

#include "attendance_upload.h"
#include "credentials.h"
#include "curl_transport.h"
#include "indicator_view.h"
#include "log_box.h"
#include "settings.h"
#include "stop_signal.h"
#include "upload_reports.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace station {

class UploadRunner;

// The whole-request bound of an upload. The run does not hold the window, so a slow but working server gets
// time to answer (one that answers each upload in 11 s still gets every row), while a server that hangs ends the
// run after this long; its rows wait for a later run.
inline constexpr std::chrono::milliseconds kUploadRequestTimeout{30000};

// The attendance upload beside the window: Timer4's tick, on the window's thread, starts a run on a thread of its
// own when the server indicator shows the server answering and no run is going, and does nothing while one still
// is. The worker owns what it touches (its HTTP handle and client, its own store connection per run) and hands
// back what the run came to as a value; the window's thread tells the operator (UploadReports).
class BackgroundUpload : public QObject {
    Q_OBJECT

public:
    // Makes the run's transport on the worker's behalf; the stop signal must end a request in progress.
    using TransportFactory = std::function<std::unique_ptr<HttpTransport>(const StopSignal& stop)>;
    static TransportFactory curlTransport();

    // The indicators and the log are used on the owner's thread only and must outlive this object.
    BackgroundUpload(QString stationFolder, Settings settings, ServerCredentials credentials, IndicatorView& indicators,
                     ActivityLog& log, TransportFactory makeTransport = curlTransport(), QObject* parent = nullptr);
    ~BackgroundUpload() override;

    // Timer4's tick.
    void onTick();
    bool isRunning() const { return m_running; }

    // Raises the stop signal: a run in progress ends at once, its request aborted, nothing more marked.
    void requestStop();
    // requestStop, then waits (at most a few seconds) for the worker's thread to end.
    void stop();

signals:
    // A run has ended and its reports are in the log (on the owner's thread).
    void runFinished(const station::UploadRunResult& result);

private:
    void finished(const UploadRunResult& result);

    IndicatorView& m_indicators;
    UploadReports m_reports;
    std::shared_ptr<StopSignal> m_stop;
    std::unique_ptr<QThread> m_thread;
    UploadRunner* m_runner = nullptr;  // lives on m_thread; deleted once it has ended
    bool m_running = false;
    bool m_stopped = false;
};

}  // namespace station
