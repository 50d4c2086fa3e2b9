// Where status --prometheus writes, as a monitoring job run as root might be pointed: a regular file only, never
// through a link another user could have planted.

#include "metrics_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <iostream>

using namespace station;

namespace {

constexpr uid_t kOtherUser = 65534;
const QByteArray kText = "attendance_station_status 0\n";

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat lookAt(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        info.st_mode = 0;
    }
    return info;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void makeLink(const QString& target, const QString& link, uid_t owner) {
    ASSERT_TRUE(QFile::link(target, link));
    if (owner != ::geteuid()) {
        ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), owner, owner), 0);
    }
}

class MetricsFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(MetricsFileTest, ARegularFileIsWrittenWholeAndReplacedByARename) {
    const QString target = path(QStringLiteral("attendance.prom"));
    ASSERT_TRUE(writeMetricsFile(target, "old\n"));
    const ino_t first = lookAt(target).st_ino;
    ASSERT_TRUE(writeMetricsFile(target, kText));
    EXPECT_EQ(readBytes(target), kText);
    const struct stat info = lookAt(target);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "node_exporter runs as a user of its own";
    EXPECT_NE(info.st_ino, first) << "written in place, where a reader could see half of it";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("attendance.prom")});
    EXPECT_FALSE(writeMetricsFile(path(QStringLiteral("absent/attendance.prom")), kText));
}

// Only a file is ever replaced: what stands at the path otherwise stays as it was.
TEST_F(MetricsFileTest, AFolderAFifoOrADeviceAtThePathIsRefused) {
    const struct {
        const char* what;
        bool needsRoot;
        std::function<void(const QString&)> make;
        mode_t type;
    } cases[] = {
        {"a folder", false, [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, S_IFDIR},
        {"a FIFO", false, [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0644), 0); },
         S_IFIFO},
        // What /dev/full is: replaced, the device would be gone from /dev.
        {"a device", true,
         [](const QString& p) {
             ASSERT_EQ(::mknod(QFile::encodeName(p).constData(), S_IFCHR | 0666, makedev(1, 7)), 0);
         },
         S_IFCHR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.what << ": making a device node needs root\n";
            continue;
        }
        const QString target = path(QString::fromLatin1(c.what).replace(u' ', u'-'));
        c.make(target);
        const Status status = writeMetricsFile(target, kText);
        EXPECT_FALSE(status);
        EXPECT_TRUE(status.detail().contains(target)) << status.detail().toStdString();
        EXPECT_EQ(lookAt(target).st_mode & S_IFMT, c.type);
    }
}

// A link of the caller's own is followed on the way, and one at the name is replaced, never written through.
TEST_F(MetricsFileTest, TheCallersOwnLinksAreTaken) {
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("textfiles")));
    makeLink(QStringLiteral("textfiles"), path(QStringLiteral("collector")), ::geteuid());
    ASSERT_TRUE(writeMetricsFile(path(QStringLiteral("collector/../collector/attendance.prom")), kText));
    EXPECT_EQ(readBytes(path(QStringLiteral("textfiles/attendance.prom"))), kText);

    const QString kept = path(QStringLiteral("kept"));
    writeFile(kept, "untouched\n");
    makeLink(kept, path(QStringLiteral("named.prom")), ::geteuid());
    ASSERT_TRUE(writeMetricsFile(path(QStringLiteral("named.prom")), kText));
    EXPECT_TRUE(S_ISREG(lookAt(path(QStringLiteral("named.prom"))).st_mode));
    EXPECT_EQ(readBytes(kept), "untouched\n");
}

// A monitoring job as root, pointed at a folder through a link an ordinary user owns (or could replace): the file
// would be root's wherever the user's link leads, /etc included.
TEST_F(MetricsFileTest, ALinkOfAnotherUserOnThePathIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a link of another user can only be made by root";
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("etc")));
    makeLink(path(QStringLiteral("etc")), path(QStringLiteral("textfiles")), kOtherUser);
    const Status through = writeMetricsFile(path(QStringLiteral("textfiles/attendance.prom")), kText);
    EXPECT_FALSE(through);
    EXPECT_TRUE(through.detail().contains(QStringLiteral("uid 65534"))) << through.detail().toStdString();
    EXPECT_TRUE(QDir(path(QStringLiteral("etc"))).isEmpty());

    const QString kept = path(QStringLiteral("etc/passwd"));
    writeFile(kept, "root:x:0:0\n");
    makeLink(kept, path(QStringLiteral("named.prom")), kOtherUser);
    EXPECT_FALSE(writeMetricsFile(path(QStringLiteral("named.prom")), kText));
    EXPECT_TRUE(S_ISLNK(lookAt(path(QStringLiteral("named.prom"))).st_mode));
    EXPECT_EQ(readBytes(kept), "root:x:0:0\n");

    // root's own links are followed.
    makeLink(path(QStringLiteral("etc")), path(QStringLiteral("roots")), 0);
    EXPECT_TRUE(writeMetricsFile(path(QStringLiteral("roots/attendance.prom")), kText));
}

}  // namespace
