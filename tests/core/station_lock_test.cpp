// The station folder's lock: the kernel decides who holds it, never what the file says.

#include "station_lock.h"
#include "status_words.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace station;

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

}  // namespace

TEST(StationLock, WhatALeftoverFileSaysNeverBlocks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kStationLockFile));
    const QByteArray ownPid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // Empty: a power cut between creation and write. A dead PID from another host, as older stations wrote it.
    // Our own PID: a PID that lives again after a reboot. Garbage.
    for (const QByteArray& leftover :
         {QByteArray(), QByteArray("0\n"), QByteArray("2147483647\nattendance-station\nother-host\n"), ownPid,
          QByteArray("\xff\xfe garbage", 10)}) {
        SCOPED_TRACE(leftover.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(leftover);
        file.close();

        StationLock lock = StationLock::tryLock(dir.path());
        ASSERT_EQ(lock.state(), StationLock::State::Locked) << describeStatus(lock.failure()).toStdString();
        EXPECT_EQ(contentOf(path), ownPid);
    }
}

TEST(StationLock, SecondHolderIsRefusedWithTheFirstsPidUntilItLetsGo) {
    QTemporaryDir dir;
    std::optional<StationLock> first = StationLock::tryLock(dir.path());
    ASSERT_TRUE(first->isLocked());

    // An open-file-description lock conflicts with every other open of the file, in this process too.
    const StationLock second = StationLock::tryLock(dir.path());
    EXPECT_EQ(second.state(), StationLock::State::HeldElsewhere);
    EXPECT_EQ(second.holderPid(), ::getpid());
    StatusOr<LockHolder> holder = StationLock::inspect(dir.path());
    ASSERT_TRUE(holder) << describeStatus(holder.status()).toStdString();
    EXPECT_TRUE(holder->held);
    EXPECT_EQ(holder->pid, ::getpid());

    // Looking took nothing: the holder still holds it, and a lock moved to another object stays held.
    StationLock moved = std::move(*first);
    first.reset();
    EXPECT_TRUE(moved.isLocked());
    EXPECT_TRUE(StationLock::inspect(dir.path())->held);

    moved = StationLock::tryLock(QStringLiteral("/nonexistent-folder"));  // releases the lock it held
    EXPECT_FALSE(StationLock::inspect(dir.path())->held);
    EXPECT_TRUE(StationLock::tryLock(dir.path()).isLocked());
}

TEST(StationLock, InspectNeverCreatesTheFile) {
    QTemporaryDir dir;
    StatusOr<LockHolder> holder = StationLock::inspect(dir.path());
    ASSERT_TRUE(holder);
    EXPECT_FALSE(holder->held);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(StationLock, FailuresNameTheFileAndDoNotBlock) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(kStationLockFile));
    // A FIFO in the lock file's place is no lock file: refused at once, without waiting for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    const StationLock lock = StationLock::tryLock(dir.path());
    EXPECT_EQ(lock.state(), StationLock::State::Failed);
    EXPECT_TRUE(describeStatus(lock.failure()).contains(path)) << describeStatus(lock.failure()).toStdString();
    StatusOr<LockHolder> holder = StationLock::inspect(dir.path());
    EXPECT_FALSE(holder);

    const StationLock missingFolder = StationLock::tryLock(dir.filePath(QStringLiteral("absent")));
    EXPECT_EQ(missingFolder.state(), StationLock::State::Failed);
    EXPECT_FALSE(describeStatus(missingFolder.failure()).isEmpty());
}
