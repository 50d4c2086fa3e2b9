#pragma once

#include "credentials.h"
#include "http_transport.h"
#include "roster_reader.h"
#include "server_time.h"
#include "settings.h"
#include "status.h"
#include "stop_signal.h"
#include "worker_thread.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace station {

class RequestRunner;

// The operator's requests to the server (the roster, the time) beside the window: one at a time, each on a
// connection of its own made and closed on the worker's thread, its outcome handed back as a value to the window's
// thread. The window never waits for the server; the operator can cut a request with the progress dialog's cancel,
// and a stop cuts it within about a second.
class ServerRequests : public QObject {
    Q_OBJECT

public:
    // Makes one request's transport on the worker's thread; raising `abort` must end that request.
    using TransportFactory = std::function<std::unique_ptr<HttpTransport>(const StopSignal& abort)>;
    // libcurl with its own bounds: a reply within 10 s, as the operator waits for it.
    static TransportFactory curlTransport();

    // A request that a stop cut ends within about a second; a lookup the stop cannot cut at most two.
    static constexpr std::chrono::milliseconds kStopWait{2500};

    ServerRequests(Settings settings, ServerCredentials credentials,
                   const TransportFactory& makeTransport = curlTransport(), QObject* parent = nullptr);
    ~ServerRequests() override;

    // Asks beside the window; `done` gets the outcome on this thread, after the request, unless this object has
    // gone or the station stops first. A request cut by cancel() comes back as a Stopped status. Asked while one
    // goes, it is refused (false) and nothing is asked.
    bool fetchRoster(std::function<void(const StatusOr<RosterReading>&)> done);
    bool fetchServerTime(std::function<void(const StatusOr<ServerTime>&)> done);
    bool isBusy() const { return m_busy; }

    // The credentials of every request asked after this one; a request in flight keeps the ones it began with.
    void setCredentials(const ServerCredentials& credentials);

    // Cuts the request in flight, if any; its `done` still comes, with a Stopped status.
    void cancel();
    // Cuts the request in flight and has the worker end, without waiting; nothing is handed back after it.
    void requestStop();
    // requestStop, then waits for the worker's end, bounded by kStopWait.
    void stop();
    bool isStopping() const { return m_worker.isStopAsked(); }

private:
    template <typename Value, typename Ask>
    bool ask(Ask request, std::function<void(const StatusOr<Value>&)> done);

    std::shared_ptr<StopSignal> m_abort;  // the request in flight's
    bool m_busy = false;
    WorkerThread<RequestRunner> m_worker;  // last: its stop goes first
};

}  // namespace station
