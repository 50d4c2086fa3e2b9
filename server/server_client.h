#pragma once

#include "credentials.h"
#include "http_transport.h"
#include "roster_reader.h"
#include "settings.h"
#include "status.h"
#include "time_reader.h"

#include <QByteArray>
#include <QString>

namespace station {

inline constexpr char kRosterPath[] = "/ravo-api/index.php/FP_pegawai?format=xml&SatuanOrganisasiID=";
inline constexpr char kTimePath[] = "/ravo-api/index.php/FP_waktu";
inline constexpr char kUploadPath[] = "/ravo-api/index.php/FP_fingerprint";

// The personnel web service's three endpoints. Every call is one synchronous request; nothing carries over
// between calls. An error result means the request got no reply at all; any reply, whatever its HTTP status, is
// read by the rules of its endpoint. The transport, settings and credentials must outlive the client.
class ServerClient : public ServerTimeSource {
public:
    ServerClient(HttpTransport& transport, const Settings& settings, const ServerCredentials& credentials);

    // Sends to "http://" + serverHost + path, with our three headers, and returns the reply body as text.
    StatusOr<QString> sendRequest(const QByteArray& method, const QString& path, const QString& body);

    // The roster of this station's unit. The reading says whether the reply was a usable roster document.
    StatusOr<RosterReading> fetchRoster();
    StatusOr<ServerTime> fetchServerTime() override;
    // True when the server accepted the record text (already unscrambled): a reply of four characters that is not
    // an error status (4xx, 5xx). A record text of fewer than four pieces is not sent and gives an error.
    StatusOr<bool> postAttendance(const QString& recordText);

private:
    StatusOr<HttpReply> exchange(const QByteArray& method, const QString& path, const QString& body);

    HttpTransport& m_transport;
    const Settings& m_settings;
    const ServerCredentials& m_credentials;
};

}  // namespace station
