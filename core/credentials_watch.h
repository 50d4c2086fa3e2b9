#pragma once

#include "credentials.h"
#include "status.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace station {

// Notices while the station runs that its credentials file was replaced (station-setup credentials), and reads the
// new one by loadCredentials' rules: never through a link, never another user's, never one others can read. A file
// that cannot be used leaves the credentials in use as they are and is told once. Looks at the file's identity
// (inode, size, times) every kCheckInterval on the owner's thread: a stat, microseconds; the file is read only when
// it changed.
class CredentialsWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kCheckInterval{1000};

    explicit CredentialsWatch(QString folder, QObject* parent = nullptr);

    // Reads the file as it is now, the start's credentials; later checks look for a file other than this one.
    CredentialsLoad load();
    // Checks every kCheckInterval from now on.
    void start();
    // One look: a file other than the last one seen is read and told.
    void check();

signals:
    // The file was replaced by one that can be used.
    void replaced(const station::ServerCredentials& credentials);
    // The file was replaced (or removed) and what is there now cannot be used: the credentials in use stay. Told
    // once for each such file.
    void refused(const station::Status& why);

private:
    struct Identity {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        quint32 mode = 0;
        bool operator==(const Identity&) const = default;
    };
    Identity identity() const;

    QString m_folder;
    QString m_path;
    Identity m_seen;
    QTimer m_timer;
};

}  // namespace station
