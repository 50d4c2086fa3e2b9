#pragma once

#include "fake_transport.h"
#include "stop_signal.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace station::testing {

// A scripted server (FakeTransport) that requests reach from a worker's thread while the test scripts and reads it
// on its own: every use under one mutex. While held, a request waits (as a server that has not answered yet)
// until the test lets go or the request's abort signal is raised, which ends it with no reply.
class SharedServer {
public:
    using Transports = std::function<std::unique_ptr<HttpTransport>(const StopSignal& abort)>;

    template <typename Use>
    auto with(Use use) {
        std::lock_guard lock(m_mutex);
        return use(m_fake);
    }
    QList<HttpRequest> requests() {
        return with([](FakeTransport& fake) { return fake.requests; });
    }
    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void letGo() {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    // Requests now waiting while held.
    int waiting() {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

    // Makes a worker's transports, each answering from this server; the server must outlive them.
    Transports transports() {
        return [this](const StopSignal& abort) { return std::make_unique<Forwarder>(*this, abort); };
    }

private:
    class Forwarder : public HttpTransport {
    public:
        Forwarder(SharedServer& server, const StopSignal& abort) : m_server(server), m_abort(abort) {}
        StatusOr<HttpReply> send(const HttpRequest& request) override {
            std::unique_lock lock(m_server.m_mutex);
            ++m_server.m_waiting;
            while (m_server.m_held && !m_abort.raised()) {
                m_server.m_changed.wait_for(lock, std::chrono::milliseconds(5));
            }
            --m_server.m_waiting;
            if (m_abort.raised()) {
                return Status::error(QStringLiteral("permintaan dihentikan (simulasi)"), Status::Kind::Stopped);
            }
            return m_server.m_fake.send(request);
        }

    private:
        SharedServer& m_server;
        const StopSignal& m_abort;
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    FakeTransport m_fake;
    bool m_held = false;
    int m_waiting = 0;
};

}  // namespace station::testing
