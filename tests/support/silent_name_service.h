#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

namespace station::testing {

// A name service gone silent (the office's internet link is down, the LAN is up): every lookup of a name waits
// and gets no answer. It is simulated only inside a network and mount namespace of its own, with loopback as the
// only network and resolv.conf naming only this listener, so that no query can leave the machine.
inline constexpr char kSilentNameServerAddress[] = "127.0.0.53";

// Takes every query on kSilentNameServerAddress:53 and answers none.
class SilentNameServer {
public:
    SilentNameServer();
    ~SilentNameServer();
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;

    // Why it is not listening, or empty.
    const QString& error() const { return m_error; }
    int queries() const { return m_queries.load(); }

private:
    int m_fd = -1;
    QString m_error;
    std::atomic<int> m_queries{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Why this process may not simulate the silent name service (it is not inside such a namespace), or empty.
QString silentNamespaceProblem();

// Starts this very program again with `arguments` inside such a namespace (unshare -m -n; needs root), with the
// environment variable `mark` set so that it knows where it runs. The reason it could not, or empty; the caller
// waits for `inner` and reads its output.
QString startInSilentNamespace(QProcess& inner, const QString& scratchFolder, const char* mark,
                               const QStringList& arguments);

}  // namespace station::testing
