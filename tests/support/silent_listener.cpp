/*
 * Opens a listening socket and serves it from one thread that polls the listener, a stop pipe and
 * the accepted connections together. Closing writes a byte to the pipe, waits for the thread to
 * end and only then closes the sockets. The pipe itself stays open until the destructor.
 */
#include "silent_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace station::testing {

SilentListener::SilentListener(const QString& address, quint16 port) : m_address(address) {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // reference-server binds with SO_REUSEPORT only: it can take the port over from our closed connections only
    // when they carry that option too.
    const int yes = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr);
    // With port 0 the kernel picks the port, and getsockname overwrites addr with the one really
    // bound, which m_port then takes.
    socklen_t length = sizeof addr;
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listenFd, 64) != 0 || ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
        ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        if (m_listenFd >= 0) {
            ::close(m_listenFd);
        }
        throw std::runtime_error("silent listener: cannot listen on " + address.toStdString());
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { serve(); });
}

SilentListener::~SilentListener() {
    close();
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

void SilentListener::close() {
    // A joined thread is no longer joinable, so a second call, such as the destructor's after a
    // test's own, does nothing.
    if (!m_thread.joinable()) {
        return;
    }
    const char byte = 1;
    (void)!::write(m_stopPipe[1], &byte, 1);
    // After the join no other thread uses the connection list or the listening socket, so both can
    // be torn down without a lock.
    m_thread.join();
    for (int fd : m_connections) {
        ::close(fd);
    }
    m_connections.clear();
    ::close(m_listenFd);
    m_listenFd = -1;
}

void SilentListener::serve() {
    char sink[4096];
    for (;;) {
        // Rebuilt every round because connections come and go: index 0 is the stop pipe, 1 the
        // listener, 2 and up the clients.
        std::vector<pollfd> fds{{m_stopPipe[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (int fd : m_connections) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_connections.push_back(fd);
                ++m_accepted;
            }
        }
        // Requests are read and thrown away, so the client's sending never stalls; a closed connection goes.
        for (size_t i = 2; i < fds.size(); ++i) {
            // The loop walks fds, not m_connections, so erasing does not disturb it. A read of 0
            // means the client closed, below 0 an error; both drop the connection.
            if (fds[i].revents != 0 && ::read(fds[i].fd, sink, sizeof sink) <= 0) {
                ::close(fds[i].fd);
                std::erase(m_connections, fds[i].fd);
            }
        }
    }
}

}  // namespace station::testing
