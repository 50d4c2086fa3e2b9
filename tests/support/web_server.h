#pragma once

#include "child_process.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace station::testing {

// reference-server on 127.0.0.1 or an address of its own, keeping each upload it accepts in a records file.
class WebServer {
public:
    WebServer(QString address, QString recordsFile, QStringList options = {}, quint16 port = 0);

    quint16 port() const { return m_port; }
    QString hostPort() const { return m_address + u':' + QString::number(m_port); }
    ChildProcess& process() { return *m_process; }

    void kill() { m_process->kill(); }
    // Starts it afresh on the same port with other options.
    void restart(QStringList options);
    // The "data" field of every kept upload, in order.
    QStringList recordedData() const;
    // Every kept upload, its fields by name.
    QList<QJsonObject> records() const { return readRecords(m_recordsFile); }
    // The same from a records file, whether its server still runs or not.
    static QList<QJsonObject> readRecords(const QString& recordsFile);
    // Standard output and error of every run so far, restarts included.
    QString allOutput();

private:
    void start(quint16 port);

    QString m_address;
    QString m_recordsFile;
    QStringList m_options;
    quint16 m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
    QString m_earlierOutput;
};

}  // namespace station::testing
