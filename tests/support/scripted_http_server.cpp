/*
 * Runs one thread that polls a listening socket, a wake pipe and the open connections, gathers the
 * bytes of each connection and answers or drops whole requests by a script the test can change
 * meanwhile. The test's calls set flags under the mutex and, where the thread must act at once,
 * write to the pipe; the thread acts on them at the top of its loop. Between construction and
 * destruction that thread alone opens and closes sockets, so hanging and recovering wait until it
 * shows that it has acted.
 */
#include "scripted_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace station::testing {
namespace {

// Port 0 lets the system pick a free port, and getsockname reads back which one. SO_REUSEADDR
// matters when a recovery binds the same port while connections from before the hang are still
// open on it. On failure the result is -1 and `bound` is left as it was.
int listenOn(const QString& address, quint16 port, quint16* bound) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    *bound = ntohs(addr.sin_port);
    return fd;
}

// The length of the first whole request in the buffer; 0 while it is not whole.
qsizetype wholeRequest(const QByteArray& buffer, QByteArray* body) {
    const qsizetype headersEnd = buffer.indexOf("\r\n\r\n");
    if (headersEnd < 0) {
        return 0;
    }
    // Stays 0 without a Content-Length, so the body is then empty. With headersEnd 40 and a length
    // of 5 the total is 40 + 4 + 5 = 49, the 4 being the blank line; 48 buffered bytes still count
    // as not whole.
    qsizetype length = 0;
    for (const QByteArray& line : buffer.left(headersEnd).split('\n')) {
        if (line.trimmed().toLower().startsWith("content-length:")) {
            length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    const qsizetype total = headersEnd + 4 + length;
    if (buffer.size() < total) {
        return 0;
    }
    *body = buffer.mid(headersEnd + 4, length);
    return total;
}

// Lingering for zero seconds makes close send a reset instead of an orderly end, so the client
// sees a broken connection and not an end of stream.
void resetAndClose(int fd) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(const QString& address) : m_address(address) {
    m_listenFd = listenOn(address, 0, &m_port);
    if (m_listenFd < 0 || ::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("scripted HTTP server: cannot listen on " + address.toStdString());
    }
    // Started last, because serve uses the listening socket and the wake pipe from its first pass.
    m_thread = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    wake();
    // After the join no other thread uses the descriptors, so they are closed without the mutex.
    m_thread.join();
    for (const Connection& c : m_connections) {
        ::close(c.fd);
    }
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
    }
    ::close(m_wakePipe[0]);
    ::close(m_wakePipe[1]);
}

// Read as each request is handled, so requests held in a hang follow the behaviour set by the time
// of the recovery.
void ScriptedHttpServer::setBehaviour(Behaviour behaviour) {
    std::lock_guard lock(m_mutex);
    m_behaviour = behaviour;
}

void ScriptedHttpServer::setAnswer(std::function<Reply(const QByteArray&)> answer) {
    std::lock_guard lock(m_mutex);
    m_answer = std::move(answer);
}

// Waits at most 200 times 5 ms, about a second, for m_listenFd to turn negative.
void ScriptedHttpServer::hang() {
    {
        std::lock_guard lock(m_mutex);
        m_hanging = true;
    }
    wake();
    // The serving thread closes the listening socket; wait until connects are refused.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(m_mutex);
            if (m_listenFd < 0) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ScriptedHttpServer::hangAtNextConnection() {
    std::lock_guard lock(m_mutex);
    m_hangAtNext = true;
}

// Returns once m_relisten is cleared, which happens after listening again but before the held
// requests are answered, so their replies may still be on the way.
void ScriptedHttpServer::recover(bool answerHeld) {
    {
        std::lock_guard lock(m_mutex);
        m_hanging = false;
        m_relisten = true;
        m_answerHeld = answerHeld;
    }
    wake();
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_relisten) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QList<QByteArray> ScriptedHttpServer::bodies() const {
    std::lock_guard lock(m_mutex);
    return m_bodies;
}

// Entry i goes with entry i of bodies(). A request held through a hang carries the time it was
// taken up at recovery, not when its bytes came.
QList<std::chrono::steady_clock::time_point> ScriptedHttpServer::arrivals() const {
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

int ScriptedHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_bodies.size());
}

int ScriptedHttpServer::connectionsAccepted() const {
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

// The pipe does not block: when it is full the write fails, which does no harm, as the bytes
// already in it wake the thread.
void ScriptedHttpServer::wake() {
    const char byte = 1;
    (void)!::write(m_wakePipe[1], &byte, 1);
}

// Loops because one read can bring several requests; an unfinished one stays in the buffer for the
// next read.
bool ScriptedHttpServer::handle(Connection& connection) {
    for (;;) {
        QByteArray body;
        const qsizetype length = wholeRequest(connection.buffer, &body);
        if (length == 0) {
            return true;
        }
        Behaviour behaviour;
        std::function<Reply(const QByteArray&)> answer;
        {
            std::lock_guard lock(m_mutex);
            if (m_hanging) {
                return true;  // held, unread by the server until it recovers
            }
            // Recorded before the reply or the reset, so a client that has seen either finds its
            // request already counted.
            m_bodies.append(body);
            m_arrivals.append(std::chrono::steady_clock::now());
            behaviour = m_behaviour;
            answer = m_answer;
        }
        connection.buffer.remove(0, length);
        if (behaviour == Behaviour::ResetAfterReceive) {
            return false;
        }
        // Called without the mutex, so the answer may itself use calls that lock it, such as
        // requests().
        const Reply reply = answer ? answer(body) : Reply{};
        const QByteArray bytes =
            "HTTP/1.1 " + QByteArray::number(reply.status) +
            " X\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" +
            reply.body;
        if (::send(connection.fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) < 0) {
            return false;
        }
    }
}

void ScriptedHttpServer::listenAgain() {
    quint16 bound = 0;
    m_listenFd = listenOn(m_address, m_port, &bound);
}

void ScriptedHttpServer::serve() {
    char chunk[65536];
    for (;;) {
        bool answerHeld = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            if (m_hanging && m_listenFd >= 0) {
                ::close(m_listenFd);
                m_listenFd = -1;
            }
            if (m_relisten) {
                listenAgain();
                answerHeld = m_answerHeld;
                m_relisten = false;
                if (!answerHeld) {
                    // Marked but not closed: closing would tell the client that the connection
                    // ended, where it is meant to see silence.
                    for (Connection& c : m_connections) {
                        c.dead = true;
                    }
                }
            }
        }
        // Outside the lock above, because handle takes the same mutex, which is not recursive.
        if (answerHeld) {
            for (Connection& c : m_connections) {
                if (!handle(c)) {
                    resetAndClose(c.fd);
                    c.fd = -1;
                }
            }
            std::erase_if(m_connections, [](const Connection& c) { return c.fd < 0; });
        }
        // Slots 0 and 1 are fixed and connection k sits in slot k + 2. poll skips negative
        // descriptors, so a closed listener or a dead connection keeps its slot and the numbering
        // holds.
        std::vector<pollfd> fds{{m_wakePipe[0], POLLIN, 0}, {m_listenFd, POLLIN, 0}};
        for (const Connection& c : m_connections) {
            fds.push_back({c.dead ? -1 : c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 1000) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            while (::read(m_wakePipe[0], chunk, sizeof chunk) > 0) {
            }
            // Back to the top, so that changed flags are acted on before any socket is served.
            continue;
        }
        if (m_listenFd >= 0 && (fds[1].revents & POLLIN)) {
            const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                m_connections.push_back({fd, {}, false});
                std::lock_guard lock(m_mutex);
                ++m_accepted;
                if (m_hangAtNext) {
                    m_hangAtNext = false;
                    m_hanging = true;
                    ::close(m_listenFd);
                    m_listenFd = -1;
                }
            }
        }
        // A connection accepted just now has no slot yet and waits for the next pass. Closed ones
        // are only marked with -1 here and erased after the loop, since erasing inside it would
        // shift the i - 2 pairing.
        for (size_t i = 2; i < fds.size(); ++i) {
            Connection& c = m_connections[i - 2];
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t got = ::recv(c.fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.buffer.append(chunk, got);
            if (!handle(c)) {
                resetAndClose(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(m_connections, [](const Connection& c) { return c.fd < 0; });
    }
}

}  // namespace station::testing
