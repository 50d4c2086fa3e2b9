#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

namespace station::testing {

// File-system faults that need root: a file system that fills up, and files that nobody may change. Root ignores
// file modes, so "read-only" has to come from the file system itself. Each undoes itself when it goes, and says
// why when it could not be set up, so that a test can skip with that reason.

// A tmpfs of a fixed size mounted on an existing empty folder.
class TmpfsMount {
public:
    TmpfsMount(const QString& folder, qint64 sizeBytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& problem() const { return m_problem; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_problem;
};

// Sets the immutable attribute (chattr +i) on files and folders: no write, no new file, no removal, root included.
class ImmutableFiles {
public:
    explicit ImmutableFiles(const QStringList& paths);
    ~ImmutableFiles();
    ImmutableFiles(const ImmutableFiles&) = delete;
    ImmutableFiles& operator=(const ImmutableFiles&) = delete;

    bool applied() const { return m_problem.isEmpty(); }
    const QString& problem() const { return m_problem; }
    // Lifts the attribute again from every path it was set on.
    void lift();

private:
    QStringList m_set;
    QString m_problem;
};

// Writes a file until the file system is full; the bytes written.
qint64 fillFileSystem(const QString& fillerPath);

// A file system of 256 KiB for a station's folder, and fillers that take whatever room is left in it.
struct SmallDisk {
    static QString madeFolder(const QTemporaryDir& scratch) {
        QString folder = scratch.filePath(QStringLiteral("small"));
        QDir().mkpath(folder);
        return folder;
    }

    QString stationFolder() const { return QDir(folder).filePath(QStringLiteral("station")); }
    // Fills what room is left with one more filler; the bytes it took.
    qint64 fillAgain() {
        fillers << QDir(folder).filePath(QStringLiteral("filler-%1").arg(fillers.size()));
        return fillFileSystem(fillers.back());
    }
    void freeUp() {
        for (const QString& filler : std::as_const(fillers)) {
            QFile::remove(filler);
        }
    }

    QTemporaryDir scratch;
    QString folder = madeFolder(scratch);
    TmpfsMount mount{folder, 256 * 1024};
    QStringList fillers;
};

}  // namespace station::testing
