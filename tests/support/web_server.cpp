/*
 * Runs reference-server as a child process and reads back what it recorded. start launches it,
 * waits for its "listening" line and takes the port from that line; restart reuses that port after
 * saving the old output. The record readers work on the file alone and need no running process.
 */
#include "web_server.h"

#include "program_path.h"

#include <QFile>
#include <QJsonDocument>

#include <chrono>
#include <stdexcept>

namespace station::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 20s;

}  // namespace

WebServer::WebServer(QString address, QString recordsFile, QStringList options, quint16 port)
    : m_address(std::move(address)), m_recordsFile(std::move(recordsFile)), m_options(std::move(options)) {
    start(port);
}

void WebServer::start(quint16 port) {
    m_process =
        std::make_unique<ChildProcess>(programPath(QStringLiteral("reference-server")),
                                       QStringList{QStringLiteral("--listen"), m_address, QStringLiteral("--port"),
                                                   QString::number(port), QStringLiteral("--records"), m_recordsFile} +
                                           m_options);
    if (!m_process->waitForLine(QStringLiteral("listening "), kStartTimeout)) {
        throw std::runtime_error("reference-server did not start: " + m_process->standardError().toStdString());
    }
    // With port 0 the number is known only from this line, so the text after the last colon is
    // parsed: an ending of ":8080" gives 8080.
    for (const QString& line : m_process->lines()) {
        if (line.startsWith(u"listening ")) {
            m_port = static_cast<quint16>(line.mid(line.lastIndexOf(u':') + 1).toUInt());
        }
    }
}

void WebServer::restart(QStringList options) {
    m_process->kill();
    // The output must be saved before start, which replaces the process object that holds it.
    m_earlierOutput += allOutput();
    m_options = std::move(options);
    start(m_port);
}

QString WebServer::allOutput() {
    return m_earlierOutput + m_process->lines().join(u'\n') + u'\n' + m_process->standardError();
}

QList<QJsonObject> WebServer::readRecords(const QString& recordsFile) {
    QFile file(recordsFile);
    QList<QJsonObject> result;
    // A file that cannot be opened reads as no records.
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Splitting after a final newline leaves an empty piece, skipped here. A line that is not
        // a JSON object still adds an empty object, so it shows in the count.
        if (!line.isEmpty()) {
            result.append(QJsonDocument::fromJson(line).object());
        }
    }
    return result;
}

QStringList WebServer::recordedData() const {
    QStringList data;
    for (const QJsonObject& record : records()) {
        data.append(record.value(QStringLiteral("data")).toString());
    }
    return data;
}

}  // namespace station::testing
