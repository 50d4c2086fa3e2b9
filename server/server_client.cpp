#include "server_client.h"

#include "upload_form.h"

namespace station {

ServerClient::ServerClient(HttpTransport& transport, const Settings& settings, const ServerCredentials& credentials)
    : m_transport(transport), m_settings(settings), m_credentials(credentials) {}

StatusOr<HttpReply> ServerClient::exchange(const QByteArray& method, const QString& path, const QString& body) {
    // Host, path, query and body go out as their UTF-8 bytes, unencoded: the web service reads them as sent.
    HttpRequest request;
    request.method = method;
    request.url = QByteArrayLiteral("http://") + m_settings.serverHost.toUtf8() + path.toUtf8();
    const QByteArray userPass = m_credentials.userName.toUtf8() + ':' + m_credentials.password.toUtf8();
    request.headers = {
        {QByteArrayLiteral("cache-control"), QByteArrayLiteral("no-cache")},
        {QByteArrayLiteral("content-type"), QByteArrayLiteral("application/x-www-form-urlencoded")},
        {QByteArrayLiteral("authorization"), QByteArrayLiteral("Basic ") + userPass.toBase64()},
    };
    request.body = body.toUtf8();
    return m_transport.send(request);
}

StatusOr<QString> ServerClient::sendRequest(const QByteArray& method, const QString& path, const QString& body) {
    StatusOr<HttpReply> reply = exchange(method, path, body);
    if (!reply) {
        return reply.status();
    }
    return QString::fromUtf8(reply->body);
}

StatusOr<RosterReading> ServerClient::fetchRoster() {
    // The bytes go to the XML reader undecoded, so that a document's own encoding declaration counts.
    StatusOr<HttpReply> reply =
        exchange(QByteArrayLiteral("GET"), QString::fromLatin1(kRosterPath) + m_settings.unitId, QString());
    if (!reply) {
        return reply.status();
    }
    return readRoster(reply->body);
}

StatusOr<ServerTime> ServerClient::fetchServerTime() {
    StatusOr<QString> reply = sendRequest(QByteArrayLiteral("GET"), QString::fromLatin1(kTimePath), QString());
    if (!reply) {
        return reply.status();
    }
    return readServerTime(*reply);
}

StatusOr<bool> ServerClient::postAttendance(const QString& recordText) {
    const std::optional<QString> body = uploadFormBody(recordText);
    if (!body) {
        return Status::error(QStringLiteral("Data presensi tidak lengkap (kurang dari empat bagian), tidak dikirim"));
    }
    StatusOr<HttpReply> reply = exchange(QByteArrayLiteral("POST"), QString::fromLatin1(kUploadPath), *body);
    if (!reply) {
        return reply.status();
    }
    // An error status says the server did not take the punch, whatever its page holds: a four-character error
    // page counted as accepted would mark the row and never send the punch again.
    const bool errorStatus = reply->status >= 400;
    return !errorStatus && isAcceptedReply(QString::fromUtf8(reply->body));
}

}  // namespace station
