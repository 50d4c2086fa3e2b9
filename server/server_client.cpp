#include "server_client.h"

#include "server_address.h"
#include "text.h"

namespace station {
namespace {

// The first `count` characters, a surrogate pair never cut in two.
QString firstCharacters(const QString& text, int count) {
    qsizetype end = 0;
    for (int taken = 0; taken < count && end < text.size(); ++taken) {
        end += text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate() ? 2 : 1;
    }
    return text.first(end);
}

// The unit id as it goes into the roster query: escaped as the upload's form escapes it, so that the server reads
// one value from both, and besides for what a URL cannot carry as it is. A space or a control character would have
// libcurl refuse the URL and a "#" would end the query; the upload's body carries those as they are, and the
// server reads them the same from both.
QString queryValue(const QString& text) {
    QString value;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (isFormSpecial(c) || u <= 0x20 || u == 0x7f || u == u'#') {
            value += u'%' + QString::number(u, 16).toUpper().rightJustified(2, u'0');
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

ServerClient::ServerClient(HttpTransport& transport, const Settings& settings, const ServerCredentials& credentials)
    : m_transport(transport), m_settings(settings), m_credentials(credentials) {}

StatusOr<HttpRequest> ServerClient::requestTo(const QString& path) const {
    // Read afresh for every request: the settings may change between calls, and the reading takes microseconds.
    const StatusOr<ServerAddress> address = ServerAddress::parse(m_settings.serverHost);
    if (!address) {
        return address.status();
    }
    HttpRequest request;
    request.url = address->urlBase() + path.toUtf8();
    if (address->isTls() && !m_settings.serverCaFile.isEmpty()) {
        // Read afresh too, by the folder's rules: a ca.pem swapped for a link to another authority is refused, never
        // followed, and an empty one is no reason to trust the system's store instead.
        StatusOr<QByteArray> certificates = readServerCaFile(m_settings.serverCaFile);
        if (!certificates || certificates->isEmpty()) {
            Status unreadable = Status::unavailable().because(HttpCause::OwnAuthorityUnreadable);
            return certificates ? unreadable : unreadable.withInner(certificates.status());
        }
        request.caCertificates = *std::move(certificates);
    }
    return request;
}

Status ServerClient::probeServer() {
    const StatusOr<HttpRequest> request = requestTo(QString::fromLatin1(kUploadPath));
    return request ? m_transport.probe(*request) : request.status();
}

StatusOr<HttpReply> ServerClient::exchange(const QByteArray& method, const QString& path, const QString& body) {
    StatusOr<HttpRequest> built = requestTo(path);
    if (!built) {
        return built.status();
    }
    // Host, path, query and body go out as their UTF-8 bytes, unencoded: the web service reads them as sent.
    HttpRequest request = *std::move(built);
    request.method = method;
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
    // The bytes go to the reader undecoded, so that the reply's charset or its encoding declaration counts.
    StatusOr<HttpReply> reply =
        exchange(QByteArrayLiteral("GET"), QString::fromLatin1(kRosterPath) + queryValue(m_settings.unitId), QString());
    if (!reply) {
        return reply.status();
    }
    return readRoster(reply->body, reply->contentType);
}

StatusOr<ServerTime> ServerClient::fetchServerTime() {
    StatusOr<QString> reply = sendRequest(QByteArrayLiteral("GET"), QString::fromLatin1(kTimePath), QString());
    if (!reply) {
        return reply.status();
    }
    return readServerTime(*reply);
}

StatusOr<UploadReply> ServerClient::postAttendance(const RecordedPunch& punch) {
    StatusOr<HttpReply> reply =
        exchange(QByteArrayLiteral("POST"), QString::fromLatin1(kUploadPath), uploadFormBody(punch));
    if (!reply) {
        return reply.status();
    }
    const QString text = QString::fromUtf8(reply->body);
    return UploadReply{isAcceptedUpload(reply->status, text), reply->status, maskedStart(trimSpaces(text))};
}

QString ServerClient::maskedStart(const QString& reply) const {
    if (m_credentials.password.isEmpty()) {
        return firstCharacters(reply, UploadReply::kStartLength);
    }
    // Masked before it is cut, so that no part of a credential that starts within the kept characters remains.
    const QString userPass = m_credentials.userName + u':' + m_credentials.password;
    const QString secrets[] = {QString::fromLatin1(userPass.toUtf8().toBase64()), userPass, m_credentials.password};
    qsizetype longest = 0;
    for (const QString& secret : secrets) {
        longest = std::max(longest, secret.size());
    }
    QString start = reply.first(std::min(reply.size(), qsizetype{UploadReply::kStartLength} * 2 + longest));
    for (const QString& secret : secrets) {
        start.replace(secret, QStringLiteral("***"));
    }
    return firstCharacters(start, UploadReply::kStartLength);
}

}  // namespace station
