/*
 * Receives service notices on a datagram socket bound in a temporary folder. The constructor binds
 * and then starts a reader thread, which appends each datagram with its arrival time to a list
 * under the mutex; the test's side looks only at copies of that list.
 */
#include "notify_socket.h"

#include "event_loop.h"

#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace station::testing {

NotifySocket::NotifySocket() : m_path(m_dir.filePath(QStringLiteral("notify"))) {
    const QByteArray name = QFile::encodeName(m_path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must be shorter than sun_path, leaving room for the zero byte that ends it; the
    // rest of the address is already zeroed.
    if (!m_dir.isValid() || static_cast<size_t>(name.size()) >= sizeof(address.sun_path)) {
        throw std::runtime_error("no folder for the notify socket");
    }
    std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error(std::string("cannot bind the notify socket: ") + std::strerror(errno));
    }
    // Started last, when the socket is bound, so a constructor that throws leaves no running
    // thread behind.
    m_reader = std::thread([this] { read(); });
}

NotifySocket::~NotifySocket() {
    // The reader sees the flag within about one 20 ms poll. Closing the socket comes after the
    // join, since the thread uses it until then.
    m_stop = true;
    m_reader.join();
    ::close(m_fd);
}

QProcessEnvironment NotifySocket::environment(std::chrono::milliseconds watchdogPeriod,
                                              QProcessEnvironment base) const {
    base.insert(QStringLiteral("NOTIFY_SOCKET"), m_path);
    base.remove(QStringLiteral("WATCHDOG_PID"));
    if (watchdogPeriod.count() > 0) {
        // The variable counts microseconds: a period of 500 ms is passed as 500000.
        base.insert(QStringLiteral("WATCHDOG_USEC"), QString::number(watchdogPeriod.count() * 1000));
    } else {
        base.remove(QStringLiteral("WATCHDOG_USEC"));
    }
    return base;
}

void NotifySocket::read() {
    char buffer[4096];
    while (!m_stop) {
        pollfd ready{m_fd, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) {
            continue;
        }
        // One recv() takes one whole datagram, so each entry is one notice; anything beyond 4096
        // bytes is cut off.
        const ssize_t size = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (size >= 0) {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_notices.append({QByteArray(buffer, static_cast<qsizetype>(size)), Clock::now()});
        }
    }
}

QList<NotifySocket::Notice> NotifySocket::notices() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_notices;
}

// Notices that came before the call count too. To wait for a repeat of the same text, pass the
// index found plus one as the start.
qsizetype NotifySocket::waitFor(const QByteArray& text, std::chrono::milliseconds timeout, qsizetype from) const {
    qsizetype found = -1;
    spinUntil(
        [&] {
            const QList<Notice> seen = notices();
            for (qsizetype i = from; i < seen.size() && found < 0; ++i) {
                found = seen[i].text == text ? i : -1;
            }
            return found >= 0;
        },
        timeout);
    return found;
}

}  // namespace station::testing
