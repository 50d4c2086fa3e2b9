#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

namespace station::testing {

// A plain socket listener on a loopback address of the test's own: it records each request's bytes exactly as
// they arrived and answers every one with the same canned HTTP reply, then closes the connection. Runs on its own
// thread, because the client under test blocks the test's thread while it waits for the reply.
class WireListener {
public:
    WireListener();  // answers "true", four characters
    explicit WireListener(QByteArray reply);
    ~WireListener();
    WireListener(const WireListener&) = delete;
    WireListener& operator=(const WireListener&) = delete;

    // A complete HTTP/1.1 reply with the body and status, and "Connection: close".
    static QByteArray httpReply(const QByteArray& body, int status = 200, const QByteArray& extraHeaders = {});

    QString address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString hostPort() const { return m_address + u':' + QString::number(m_port); }

    void setReply(const QByteArray& reply);
    // The requests received so far, each as its raw bytes.
    QList<QByteArray> requests() const;

private:
    void serve();
    void serveConnection(int fd);

    QString m_address;
    quint16 m_port = 0;
    int m_listenFd = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QByteArray m_reply;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

// A parsed request as the wire carried it.
struct WireRequest {
    QByteArray requestLine;
    QList<QByteArray> headerLines;  // in the order sent, exactly as sent
    QByteArray body;

    static WireRequest parse(const QByteArray& raw);
    // The header lines other than those libcurl adds by itself (Host, Accept, Content-Length).
    QList<QByteArray> ownHeaderLines() const;
};

}  // namespace station::testing
