#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace station::testing {

// A service manager's notify socket, played by a test: a unix datagram socket in a folder of its own, which the
// environment of a station names (NOTIFY_SOCKET). A thread of its own reads every notice as it comes and keeps it
// with when it came, so that the gaps between watchdog notices can be measured whatever the test does meanwhile.
class NotifySocket {
public:
    using Clock = std::chrono::steady_clock;
    struct Notice {
        QByteArray text;
        Clock::time_point at;
    };

    // Throws when it cannot bind.
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    QString path() const { return m_path; }
    // The environment with NOTIFY_SOCKET naming this socket and a watchdog of that period for whatever process
    // gets it (WATCHDOG_USEC without WATCHDOG_PID); a period of zero asks for no watchdog.
    QProcessEnvironment environment(std::chrono::milliseconds watchdogPeriod,
                                    QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    QList<Notice> notices() const;
    // Runs the event loop until the notices hold one that is exactly the text, from the index on; its index, or -1.
    qsizetype waitFor(const QByteArray& text, std::chrono::milliseconds timeout, qsizetype from = 0) const;

private:
    void read();

    QTemporaryDir m_dir;
    QString m_path;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<Notice> m_notices;
    std::thread m_reader;
};

}  // namespace station::testing
