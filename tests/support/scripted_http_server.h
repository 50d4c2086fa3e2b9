#pragma once

#include "loopback.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace station::testing {

// A small HTTP server on loopback for the faults a web service shows to the upload: it reads every request whole
// (headers and a Content-Length body), keeps it, and then answers it, or resets the connection without a word (it
// took the punch in and the reply is lost), or, while it hangs, neither: it takes no new connection (a connect is
// refused) and leaves the requests it holds unanswered until it recovers. Its own thread serves.
class ScriptedHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray body = "true";
    };
    enum class Behaviour { Answer, ResetAfterReceive };

    explicit ScriptedHttpServer(const QString& address = uniqueLoopbackAddress());
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    QString hostPort() const { return m_address + u':' + QString::number(m_port); }
    quint16 port() const { return m_port; }

    void setBehaviour(Behaviour behaviour);
    // The answer to each request by its body; by default 200 "true".
    void setAnswer(std::function<Reply(const QByteArray& body)> answer);
    // Stops taking connections and answering; the requests that come meanwhile on open connections are held.
    void hang();
    // Hangs as soon as it has taken the next connection, before it reads a byte of it.
    void hangAtNextConnection();
    // Takes connections again. With `answerHeld` the requests held are answered now; without, their connections
    // stay silent for good (the server lost them as it went).
    void recover(bool answerHeld);

    // The bodies of every request read whole, in order, and when each was read.
    QList<QByteArray> bodies() const;
    QList<std::chrono::steady_clock::time_point> arrivals() const;
    int requests() const;
    int connectionsAccepted() const;

private:
    struct Connection {
        int fd = -1;
        QByteArray buffer;
        bool dead = false;  // lost in a hang: never read or answered again
    };

    void serve();
    void listenAgain();
    void wake();
    // Takes every whole request off the connection's buffer; false when the connection is to go.
    bool handle(Connection& connection);

    QString m_address;
    quint16 m_port = 0;
    int m_listenFd = -1;
    int m_wakePipe[2] = {-1, -1};
    mutable std::mutex m_mutex;
    Behaviour m_behaviour = Behaviour::Answer;
    std::function<Reply(const QByteArray&)> m_answer;
    bool m_hanging = false;
    bool m_hangAtNext = false;
    bool m_relisten = false;
    bool m_answerHeld = false;
    bool m_stopping = false;
    QList<QByteArray> m_bodies;
    QList<std::chrono::steady_clock::time_point> m_arrivals;
    int m_accepted = 0;
    std::vector<Connection> m_connections;  // the serving thread's
    std::thread m_thread;
};

}  // namespace station::testing
