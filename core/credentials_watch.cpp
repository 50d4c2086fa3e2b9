#include "credentials_watch.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace station {

CredentialsWatch::CredentialsWatch(QString folder, QObject* parent)
    : QObject(parent),
      m_folder(std::move(folder)),
      m_path(QDir(m_folder).filePath(QString::fromLatin1(kCredentialsFile))) {
    m_timer.setInterval(static_cast<int>(kCheckInterval.count()));
    connect(&m_timer, &QTimer::timeout, this, &CredentialsWatch::check);
}

CredentialsWatch::Identity CredentialsWatch::identity() const {
    struct stat info {};
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0) {
        return {};
    }
    constexpr qint64 kNs = 1000000000;
    return {true,
            static_cast<quint64>(info.st_dev),
            static_cast<quint64>(info.st_ino),
            static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * kNs + info.st_mtim.tv_nsec,
            static_cast<qint64>(info.st_ctim.tv_sec) * kNs + info.st_ctim.tv_nsec,
            static_cast<quint32>(info.st_mode)};
}

CredentialsLoad CredentialsWatch::load() {
    // The identity first: a file replaced between the two is a change the next check finds.
    m_seen = identity();
    return loadCredentials(m_folder);
}

void CredentialsWatch::start() {
    m_timer.start();
}

void CredentialsWatch::check() {
    const Identity now = identity();
    if (now == m_seen) {
        return;
    }
    m_seen = now;
    CredentialsLoad read = loadCredentials(m_folder);
    if (read.status) {
        emit replaced(read.credentials);
    } else {
        emit refused(read.status);
    }
}

}  // namespace station
