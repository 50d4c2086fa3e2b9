#pragma once

#include "credentials.h"
#include "http_transport.h"
#include "roster_reader.h"
#include "settings.h"
#include "status.h"
#include "time_reader.h"
#include "upload_form.h"

#include <QByteArray>
#include <QString>

namespace station {

inline constexpr char kRosterPath[] = "/ravo-api/index.php/FP_pegawai?format=xml&SatuanOrganisasiID=";
inline constexpr char kTimePath[] = "/ravo-api/index.php/FP_waktu";
inline constexpr char kUploadPath[] = "/ravo-api/index.php/FP_fingerprint";

// What the server made of one upload.
struct UploadReply {
    // Length of replyStart at most, in characters: enough to tell "false" from an error page's title.
    static constexpr int kStartLength = 40;

    bool accepted = false;
    int httpStatus = 0;
    // The reply trimmed of spaces, its first kStartLength characters, for telling the operator why a punch was not
    // taken. A credential in it (a server that echoes the request) is masked.
    QString replyStart;
    bool operator==(const UploadReply&) const = default;
};

// The personnel web service's three endpoints. Every call is one synchronous request; nothing carries over
// between calls. An error result means the request got no reply at all; any reply, whatever its HTTP status, is
// read by the rules of its endpoint. The transport, settings and credentials must outlive the client.
class ServerClient : public ServerTimeSource {
public:
    ServerClient(HttpTransport& transport, const Settings& settings, const ServerCredentials& credentials);

    // Sends to the server address's URL base (for plain HTTP "http://" + serverHost) + path, with our three headers,
    // and returns the reply body as text. A server address that cannot be read is an error naming node1.txt.
    StatusOr<QString> sendRequest(const QByteArray& method, const QString& path, const QString& body);

    // The roster of this station's unit, its id in the query percent-encoded as the upload's form encodes it
    // (formValue), and so are a space, a control character and "#", which a URL cannot carry. The reading says
    // whether the reply was a usable roster document.
    StatusOr<RosterReading> fetchRoster();
    StatusOr<ServerTime> fetchServerTime() override;
    // Sends one punch, in the texts its record wrote it in. Accepted: a success status (2xx) and a reply of four
    // characters after trimming spaces.
    StatusOr<UploadReply> postAttendance(const RecordedPunch& punch);
    // Whether the server takes a connection again, with no request sent.
    Status probeServer();
    // The kept connection goes, so that an idle station holds none of the server's workers.
    void closeConnections() { m_transport.closeConnections(); }

private:
    // The URL of a path on the server, and the authority to check its certificate against.
    StatusOr<HttpRequest> requestTo(const QString& path) const;
    StatusOr<HttpReply> exchange(const QByteArray& method, const QString& path, const QString& body);
    QString maskedStart(const QString& reply) const;

    HttpTransport& m_transport;
    const Settings& m_settings;
    const ServerCredentials& m_credentials;
};

}  // namespace station
