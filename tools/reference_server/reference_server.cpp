#include "reference_server.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace station {
namespace {

constexpr char kRosterPath[] = "/ravo-api/index.php/FP_pegawai";
constexpr char kTimePath[] = "/ravo-api/index.php/FP_waktu";
constexpr char kUploadPath[] = "/ravo-api/index.php/FP_fingerprint";
// The five fields of an upload form, in the station's order.
constexpr const char* kUploadFields[] = {"SatuanOrganisasiID", "finger_id", "tanggal", "jam", "data"};
// Longer than four characters, so the station keeps the punch pending.
constexpr char kRefusedReply[] = "DITOLAK";
// What a web service answers for an employee it does not know.
constexpr char kUnknownEmployee[] = R"({"status":false,"message":"pegawai tidak ditemukan"})";
// Enough workers that keep-alive connections of tests and benchmarks never wait for one another.
constexpr size_t kWorkerThreads = 32;

bool equalInConstantTime(const std::string& a, const QByteArray& b) {
    if (a.size() != static_cast<size_t>(b.size())) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[static_cast<qsizetype>(i)]);
    }
    return difference == 0;
}

// Fields as the station sends them: split at "&", then at the first "="; values are kept exactly as they
// arrived, since the station never percent-encodes them.
QJsonObject formFields(const std::string& body) {
    QJsonObject fields;
    for (const char* name : kUploadFields) {
        fields.insert(QLatin1StringView(name), QJsonValue::Null);
    }
    const QByteArray bytes = QByteArray::fromStdString(body);
    for (const QByteArray& pair : bytes.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QString name = QString::fromUtf8(equals < 0 ? pair : pair.left(equals));
        if (fields.contains(name)) {
            fields.insert(name, QString::fromUtf8(equals < 0 ? QByteArray() : pair.mid(equals + 1)));
        }
    }
    return fields;
}

// The unit id the station asked for: everything after "SatuanOrganisasiID=" to the end of the query, since the
// station puts it last and unencoded but for the characters a URL cannot carry, which it percent-encodes. A "+" is
// a plus sign, not a space.
std::optional<QByteArray> requestedUnit(const std::string& target) {
    const QByteArray bytes = QByteArray::fromStdString(target);
    const qsizetype query = bytes.indexOf('?');
    constexpr QByteArrayView kKey = "SatuanOrganisasiID=";
    const qsizetype key = query < 0 ? -1 : bytes.indexOf(kKey, query);
    if (key < 0) {
        return std::nullopt;
    }
    return QByteArray::fromPercentEncoding(bytes.mid(key + kKey.size()));
}

std::unique_ptr<httplib::Server> makeServer(const ReferenceServerOptions& options) {
    if (options.tlsCertificate.isEmpty()) {
        return std::make_unique<httplib::Server>();
    }
    return std::make_unique<httplib::SSLServer>(options.tlsCertificate.toLocal8Bit().constData(),
                                                options.tlsKey.toLocal8Bit().constData());
}

}  // namespace

ReferenceServer::ReferenceServer(ReferenceServerOptions options)
    : m_options(std::move(options)), m_server(makeServer(m_options)) {
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    // A benchmark's thousands of requests go over one connection each, and without NODELAY every reused
    // request would wait for the delayed ACK.
    m_server->set_tcp_nodelay(true);
    m_server->set_keep_alive_max_count(1000000);
    m_server->set_keep_alive_timeout(60);

    m_server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (m_options.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.delayMs));
        }
        if (!authorized(request)) {
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"ravo-api\"");
            response.set_content("Unauthorized", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server->Get(kRosterPath, [this](const httplib::Request& rq, httplib::Response& rs) { roster(rq, rs); });
    m_server->Get(kTimePath, [this](const httplib::Request&, httplib::Response& rs) { time(rs); });
    m_server->Post(kUploadPath, [this](const httplib::Request& rq, httplib::Response& rs) { upload(rq, rs); });
    m_server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
        QByteArray line = QByteArray::fromStdString(request.method + ' ' + request.target + ' ') +
                          QByteArray::number(response.status);
        if (request.path == kUploadPath && response.status != 401) {
            line += " reply-bytes=" + QByteArray::number(static_cast<qint64>(response.body.size()));
        }
        print(line);
    });
}

ReferenceServer::~ReferenceServer() = default;

std::optional<int> ReferenceServer::bind(QString* error) {
    if (!m_server->is_valid()) {
        *error = QStringLiteral("cannot load the certificate %1 with the key %2")
                     .arg(m_options.tlsCertificate, m_options.tlsKey);
        return std::nullopt;
    }
    if (!m_options.recordsFile.isEmpty()) {
        m_records = std::make_unique<QFile>(m_options.recordsFile);
        if (!m_records->open(QIODevice::WriteOnly | QIODevice::Append)) {
            *error = QStringLiteral("cannot open %1: %2").arg(m_options.recordsFile, m_records->errorString());
            return std::nullopt;
        }
    }
    const std::string host = m_options.listen.toStdString();
    int port = m_options.port;
    if (port == 0) {
        port = m_server->bind_to_any_port(host);
    } else if (!m_server->bind_to_port(host, port)) {
        port = -1;
    }
    if (port < 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(m_options.listen).arg(m_options.port);
        return std::nullopt;
    }
    return port;
}

bool ReferenceServer::run() {
    return m_server->listen_after_bind();
}

bool ReferenceServer::authorized(const httplib::Request& request) const {
    if (m_options.expectedAuthorization.isEmpty()) {
        return true;
    }
    // The scheme name is case-insensitive; the credentials are not.
    const std::string value = request.get_header_value("Authorization");
    const qsizetype schemeEnd = m_options.expectedAuthorization.indexOf(' ');
    if (value.size() <= static_cast<size_t>(schemeEnd) ||
        QByteArray::fromStdString(value.substr(0, static_cast<size_t>(schemeEnd))).toLower() != "basic") {
        return false;
    }
    return equalInConstantTime(value.substr(static_cast<size_t>(schemeEnd)),
                               m_options.expectedAuthorization.mid(schemeEnd));
}

void ReferenceServer::roster(const httplib::Request& request, httplib::Response& response) {
    QByteArray items;
    const bool ourUnit = !m_options.unitId || requestedUnit(request.target) == m_options.unitId;
    if (ourUnit && !m_options.rosterFile.isEmpty()) {
        // Read on every request, so that a test can change the roster while the server runs.
        QFile file(m_options.rosterFile);
        if (!file.open(QIODevice::ReadOnly)) {
            response.status = 500;
            response.set_content("roster file unreadable", "text/plain");
            return;
        }
        items = file.readAll();
    }
    // The file's bytes go out as they are, whatever the prolog declares, so that a test can serve a roster that
    // is not in the encoding it claims.
    const QByteArray document = m_options.rosterProlog + "<xml>\n" + items + "</xml>\n";
    response.status = m_options.status;
    response.set_content(document.toStdString(), m_options.rosterContentType.toStdString());
}

void ReferenceServer::time(httplib::Response& response) {
    // Characters 2 to 20 are what the station reads: "HH:MM:SS DD-MM-YYYY", here between quotes.
    const QByteArray reply = m_options.timeReply.value_or(
        '"' + QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss dd-MM-yyyy")).toLatin1() + '"');
    response.status = m_options.status;
    response.set_content(reply.toStdString(), "text/plain");
}

void ReferenceServer::upload(const httplib::Request& request, httplib::Response& response) {
    const qint64 number = ++m_uploads;
    response.status = m_options.status;
    if (m_options.refuseFinger &&
        formFields(request.body).value(QStringLiteral("finger_id")).toString().toUtf8() == *m_options.refuseFinger) {
        response.status = 404;
        response.set_content(kUnknownEmployee, "application/json");
        return;
    }
    if (m_options.refuseEvery > 0 && number % m_options.refuseEvery == 0) {
        response.set_content(kRefusedReply, "text/plain");
        return;
    }
    const QByteArray reply =
        m_options.replyBytes ? QByteArray(static_cast<qsizetype>(*m_options.replyBytes), 'x') : m_options.acceptReply;
    // The records hold what this server took in, so that a test can hold them against the rows the station marked.
    if (accepts(response.status, reply)) {
        keepRecord(request);
    }
    response.set_content(reply.toStdString(), "text/plain");
}

// The web service takes an upload in when it answers with a success status and a reply of four characters once
// spaces around it are left off; any other answer is a refusal, which it does not keep.
bool ReferenceServer::accepts(int status, const QByteArray& reply) const {
    qsizetype start = 0;
    qsizetype end = reply.size();
    while (start < end && reply[start] == ' ') {
        ++start;
    }
    while (end > start && reply[end - 1] == ' ') {
        --end;
    }
    return status >= 200 && status <= 299 && QString::fromUtf8(reply.mid(start, end - start)).size() == 4;
}

void ReferenceServer::keepRecord(const httplib::Request& request) {
    if (!m_records) {
        return;
    }
    QJsonObject record = formFields(request.body);
    record.insert(QStringLiteral("body"), QString::fromUtf8(QByteArray::fromStdString(request.body)));
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    std::lock_guard lock(m_recordsMutex);
    m_records->write(line);
    m_records->flush();
}

void ReferenceServer::print(const QByteArray& line) {
    std::lock_guard lock(m_printMutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace station
