#pragma once

#include "http_transport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUrl>

#include <optional>

namespace station::testing {

// An HttpTransport that records every request and answers by URL path (the query left out) from a script.
// Each path has a queue of answers, used in order, then a standing answer for every later request. An answer is a
// reply (any status and body) or "no reply", which send() gives as an error like a dead network. A path with
// nothing scripted gets no reply.
class FakeTransport : public HttpTransport {
public:
    using Answer = std::optional<HttpReply>;  // std::nullopt: no reply at all

    static Answer reply(const QByteArray& body, int status = 200, const QByteArray& contentType = {}) {
        return HttpReply{status, body, contentType};
    }
    static Answer noReply() { return std::nullopt; }

    // Answers the next requests to the path, one each, in order.
    void queue(const QString& path, QList<Answer> answers) { m_queued[path].append(std::move(answers)); }
    // Answers every request to the path once its queue is used up.
    void always(const QString& path, Answer answer) { m_standing[path] = std::move(answer); }

    StatusOr<HttpReply> send(const HttpRequest& request) override {
        requests.append(request);
        const QString path = pathOf(request);
        Answer answer;
        if (QList<Answer>& queued = m_queued[path]; !queued.isEmpty()) {
            answer = queued.takeFirst();
        } else if (auto standing = m_standing.constFind(path); standing != m_standing.constEnd()) {
            answer = *standing;
        }
        if (!answer) {
            return Status::error(QStringLiteral("Server tidak menjawab (simulasi)"), Status::Kind::NoReply);
        }
        return *answer;
    }

    // The path of a recorded request, without query: "/ravo-api/index.php/FP_waktu".
    static QString pathOf(const HttpRequest& request) {
        return QUrl(QString::fromUtf8(request.url), QUrl::TolerantMode).path();
    }
    // The recorded requests to one path, in order.
    QList<HttpRequest> requestsTo(const QString& path) const {
        QList<HttpRequest> result;
        for (const HttpRequest& r : requests) {
            if (pathOf(r) == path) {
                result.append(r);
            }
        }
        return result;
    }

    QList<HttpRequest> requests;

private:
    QHash<QString, QList<Answer>> m_queued;
    QHash<QString, Answer> m_standing;
};

}  // namespace station::testing
