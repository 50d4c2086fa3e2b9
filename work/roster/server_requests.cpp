#include "server_requests.h"

#include "curl_transport.h"
#include "server_client.h"

namespace station {

// On the worker's thread: the settings and credentials, copies of the station's, and a fresh connection for each
// request, so that nothing is kept open towards the server between the operator's clicks.
class RequestRunner {
public:
    RequestRunner(Settings settings, ServerCredentials credentials, ServerRequests::TransportFactory makeTransport)
        : m_settings(std::move(settings)),
          m_credentials(std::move(credentials)),
          m_makeTransport(std::move(makeTransport)) {}

    template <typename Ask>
    auto run(const StopSignal& abort, Ask ask) {
        const std::unique_ptr<HttpTransport> transport = m_makeTransport(abort);
        ServerClient client(*transport, m_settings, m_credentials);
        return ask(client);
    }

    void setCredentials(ServerCredentials credentials) { m_credentials = std::move(credentials); }

private:
    Settings m_settings;
    ServerCredentials m_credentials;
    ServerRequests::TransportFactory m_makeTransport;
};

namespace {

// What a request came to once it had to be cut: no reply, because the station or the operator stopped it.
Status stoppedStatus() {
    return Status::stopped().because(HttpCause::Stopped);
}

}  // namespace

ServerRequests::TransportFactory ServerRequests::curlTransport() {
    return [](const StopSignal& abort) { return std::make_unique<CurlTransport>(CurlLimits{}, Resolver(), &abort); };
}

ServerRequests::ServerRequests(Settings settings, ServerCredentials credentials, const TransportFactory& makeTransport,
                               QObject* parent)
    : QObject(parent),
      m_worker(
          QStringLiteral("server requests"), kStopWait,
          [settings = std::move(settings), credentials = std::move(credentials), makeTransport](const WorkerContext&) {
              return std::make_unique<RequestRunner>(settings, credentials, makeTransport);
          }) {}

ServerRequests::~ServerRequests() {
    stop();
}

template <typename Value, typename Ask>
bool ServerRequests::ask(Ask request, std::function<void(const StatusOr<Value>&)> done) {
    if (m_busy || isStopping()) {
        return false;
    }
    m_busy = true;
    m_abort = std::make_shared<StopSignal>();
    m_worker.call(
        [abort = m_abort, request = std::move(request)](RequestRunner& runner) -> StatusOr<Value> {
            StatusOr<Value> outcome = runner.run(*abort, request);
            // A cut request may still have read something: what the operator cancelled is not used.
            return abort->raised() ? StatusOr<Value>(stoppedStatus()) : outcome;
        },
        this,
        [this, done = std::move(done)](const StatusOr<Value>& outcome) {
            m_busy = false;
            m_abort.reset();
            if (!isStopping()) {
                done(outcome);
            }
        });
    return true;
}

bool ServerRequests::fetchRoster(std::function<void(const StatusOr<RosterReading>&)> done) {
    return ask<RosterReading>([](ServerClient& client) { return client.fetchRoster(); }, std::move(done));
}

bool ServerRequests::fetchServerTime(std::function<void(const StatusOr<ServerTime>&)> done) {
    return ask<ServerTime>([](ServerClient& client) { return client.fetchServerTime(); }, std::move(done));
}

void ServerRequests::setCredentials(const ServerCredentials& credentials) {
    if (isStopping()) {
        return;
    }
    m_worker.post([credentials](RequestRunner& runner) { runner.setCredentials(credentials); });
}

void ServerRequests::cancel() {
    if (m_abort) {
        m_abort->raise();
    }
}

void ServerRequests::requestStop() {
    cancel();
    m_worker.askToStop();
}

void ServerRequests::stop() {
    requestStop();
    (void)m_worker.stop();
}

}  // namespace station
