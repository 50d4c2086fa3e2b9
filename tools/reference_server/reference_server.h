#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace station {

struct ReferenceServerOptions {
    QString listen = QStringLiteral("127.0.0.1");
    int port = 8080;     // 0: any free port
    QString rosterFile;  // item elements; none: a roster without items
    // What stands before the roster's root element; empty: no XML declaration.
    QByteArray rosterProlog = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    QByteArray rosterContentType = QByteArrayLiteral("application/xml");
    QByteArray expectedAuthorization;  // the whole header value; empty: no check
    QString recordsFile;               // one JSON line per accepted upload; none: not kept
    QString tlsCertificate;            // PEM: the server's certificate, then any intermediates; none: plain HTTP
    QString tlsKey;                    // PEM: its private key
    std::optional<QByteArray> unitId;  // the one SatuanOrganisasiID served a roster; none: every one
    QByteArray acceptReply = QByteArrayLiteral("true");
    std::optional<QByteArray> timeReply;  // none: the server's own clock
    int delayMs = 0;
    int status = 200;
    int refuseEvery = 0;                     // every Nth upload refused; 0: none
    std::optional<QByteArray> refuseFinger;  // uploads of this finger_id answered 404, as an unknown employee
    std::optional<qint64> replyBytes;        // upload replies of this many bytes instead of acceptReply
};

// The three endpoints of the personnel web service, as the station uses them, over HTTP or HTTPS, with switches
// for faults.
class ReferenceServer {
public:
    explicit ReferenceServer(ReferenceServerOptions options);
    ~ReferenceServer();

    // Loads the certificate (for HTTPS) and binds the listening socket; the port, or an error text.
    std::optional<int> bind(QString* error);
    // Serves until the process ends.
    bool run();

private:
    bool authorized(const httplib::Request& request) const;
    void roster(const httplib::Request& request, httplib::Response& response);
    void time(httplib::Response& response);
    void upload(const httplib::Request& request, httplib::Response& response);
    void keepRecord(const httplib::Request& request);
    bool accepts(int status, const QByteArray& reply) const;
    void print(const QByteArray& line);

    ReferenceServerOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<QFile> m_records;
    std::mutex m_recordsMutex;
    std::mutex m_printMutex;
    std::atomic<qint64> m_uploads{0};
};

}  // namespace station
