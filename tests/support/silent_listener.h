#pragma once

#include "loopback.h"

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

namespace station::testing {

// A server that hangs: it listens on the address, accepts every connection, reads what comes and never answers.
// Its own thread accepts, because the test's thread is busy waiting on the client or the programs under test.
class SilentListener {
public:
    // Listens on the address (by default a loopback address of this test's own); port 0 picks a free one.
    explicit SilentListener(const QString& address = uniqueLoopbackAddress(), quint16 port = 0);
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    const QString& address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString hostPort() const { return m_address + u':' + QString::number(m_port); }
    int connectionsAccepted() const { return m_accepted.load(); }

    // Stops listening and drops every connection, so that a real server can take the port.
    void close();

private:
    void serve();

    QString m_address;
    quint16 m_port = 0;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::atomic<int> m_accepted{0};
    std::vector<int> m_connections;  // touched by the serving thread only
    std::thread m_thread;
};

}  // namespace station::testing
