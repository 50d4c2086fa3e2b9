/*
 * Accepts connections on a background thread, one at a time, stores the raw bytes of each complete
 * request and sends back the canned reply. serve waits for connections and serveConnection handles
 * one from first byte to reply. The mutex guards the reply and the request list, which the test's
 * thread also uses; the atomic stop flag ends the loops. WireRequest later splits the stored bytes
 * into parts for assertions.
 */
#include "wire_listener.h"

#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace station::testing {
namespace {

// A listening socket on the address, on a port the kernel picks.
int listenOn(const QString& address, quint16* port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname then reads back the
    // number chosen.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr);
    socklen_t length = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot listen on " + address.toStdString());
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

// The body length the head announces, 0 when none.
qsizetype contentLength(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-length:")) {
            // 15 is the length of "content-length:", so "Content-Length: 4" gives 4. Text that is
            // not a number gives 0.
            return trimmed.mid(15).trimmed().toLongLong();
        }
    }
    return 0;
}

}  // namespace

QByteArray WireListener::httpReply(const QByteArray& body, int status, const QByteArray& extraHeaders) {
    // The blank line follows extraHeaders directly, so a header passed there must bring its own
    // "\r\n".
    return "HTTP/1.1 " + QByteArray::number(status) + " Reply\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

WireListener::WireListener() : WireListener(httpReply("true")) {}

WireListener::WireListener(QByteArray reply) : m_address(uniqueLoopbackAddress()), m_reply(std::move(reply)) {
    // The socket listens before the thread starts, so a client can connect as soon as the
    // constructor returns; the kernel queues it until serve accepts.
    m_listenFd = listenOn(m_address, &m_port, 16);
    m_thread = std::thread([this] { serve(); });
}

WireListener::~WireListener() {
    // Join comes before the close so that the thread cannot use a closed descriptor. It may take
    // about two seconds if a connection has gone silent.
    m_stop = true;
    m_thread.join();
    ::close(m_listenFd);
}

void WireListener::setReply(const QByteArray& reply) {
    std::lock_guard lock(m_mutex);
    m_reply = reply;
}

QList<QByteArray> WireListener::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void WireListener::serve() {
    while (!m_stop) {
        pollfd waiting{m_listenFd, POLLIN, 0};
        // The 20 ms timeout bounds how long a stop request goes unnoticed while nobody connects.
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serveConnection(fd);
            ::close(fd);
        }
    }
}

void WireListener::serveConnection(int fd) {
    QByteArray received;
    qsizetype headEnd = -1;
    char buffer[65536];
    // Reads the head, then as much body as it announces; gives up after two seconds of silence. Bytes that cannot
    // start a request line (a TLS handshake) are taken as they came and answered at once.
    while (!m_stop) {
        // The 4 is the length of the blank-line separator: a 50-byte head announcing 10 body bytes
        // is complete at 64.
        if (headEnd >= 0 && received.size() >= headEnd + 4 + contentLength(received.left(headEnd))) {
            break;
        }
        // HTTP methods start with a capital letter, while a TLS handshake starts with byte 0x16.
        if (!received.isEmpty() && !std::isupper(static_cast<unsigned char>(received[0]))) {
            break;
        }
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) {
            // A request cut off by silence, an error or a closed connection is neither recorded
            // nor answered.
            return;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        received.append(buffer, n);
        if (headEnd < 0) {
            // The whole buffer is searched, so a separator split over two reads is still found.
            headEnd = received.indexOf("\r\n\r\n");
        }
    }
    QByteArray reply;
    {
        // The request is recorded before the reply goes out, so a client that has its reply can
        // count on finding it in requests(). Copying the reply keeps the lock from being held
        // while sending.
        std::lock_guard lock(m_mutex);
        m_requests.append(received);
        reply = m_reply;
    }
    // send may take just part of the data, so the loop continues from where it stopped.
    for (qsizetype sent = 0; sent < reply.size();) {
        const ssize_t n = ::send(fd, reply.constData() + sent, static_cast<size_t>(reply.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += n;
    }
}

WireRequest WireRequest::parse(const QByteArray& raw) {
    WireRequest request;
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    // Without a blank line all the bytes count as head and the body stays empty, as with a
    // recorded TLS handshake.
    const QByteArray head = headEnd < 0 ? raw : raw.left(headEnd);
    request.body = headEnd < 0 ? QByteArray() : raw.mid(headEnd + 4);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    request.requestLine = lines.value(0);
    request.headerLines = lines.mid(1);
    return request;
}

QList<QByteArray> WireRequest::ownHeaderLines() const {
    QList<QByteArray> own;
    for (const QByteArray& line : headerLines) {
        const QByteArray name = line.left(line.indexOf(':')).toLower();
        if (name != "host" && name != "accept" && name != "content-length") {
            own.append(line);
        }
    }
    return own;
}

}  // namespace station::testing
