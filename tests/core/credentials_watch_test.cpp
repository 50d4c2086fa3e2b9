// A credentials file replaced under a running station: taken when it can be used, told once when it cannot.

#include "credentials_watch.h"

#include "folder_file.h"
#include "status_words.h"
#include "temp_station.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace station;
using namespace station::testing;

namespace {

// Collects what the watch announces in order of arrival, so a test can check both how often a
// signal came and what it carried.
struct Heard {
    QList<ServerCredentials> replaced;
    QList<Status> refused;
};

// The lambdas keep a reference to `heard` and nothing disconnects them, so the watch must not emit
// once `heard` is gone.
void listen(CredentialsWatch& watch, Heard& heard) {
    QObject::connect(&watch, &CredentialsWatch::replaced,
                     [&heard](const ServerCredentials& credentials) { heard.replaced.append(credentials); });
    QObject::connect(&watch, &CredentialsWatch::refused, [&heard](const Status& why) { heard.refused.append(why); });
}

// Puts the bytes in place by rename, so `path` never shows a half-written file or one with the
// wrong mode. A failed ASSERT here ends only this helper, not the test that called it.
void writeRaw(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // Set explicitly because the mode a file is created with depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(temporary).constData(), mode), 0);
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

}  // namespace

TEST(CredentialsWatch, AReplacedFileIsTakenAndAnUnchangedOneIsNotReadAgain) {
    TempStation station;
    ASSERT_TRUE(writeCredentials(station.folder(), {QStringLiteral("kantor"), QStringLiteral("lama")}));
    CredentialsWatch watch(station.folder());
    Heard heard;
    listen(watch, heard);
    const CredentialsLoad start = watch.load();
    ASSERT_TRUE(start.status);
    EXPECT_EQ(start.credentials.password, QStringLiteral("lama"));
    // Nothing has changed since load(), so this check must not announce what load() already
    // returned.
    watch.check();
    EXPECT_TRUE(heard.replaced.isEmpty());

    ASSERT_TRUE(writeCredentials(station.folder(), {QStringLiteral("kantor"), QStringLiteral("baru")}));
    // The two passwords are equally long, so the file's size alone would not show the change. The
    // second check must find nothing new.
    watch.check();
    watch.check();
    ASSERT_EQ(heard.replaced.size(), 1);
    EXPECT_EQ(heard.replaced[0].userName, QStringLiteral("kantor"));
    EXPECT_EQ(heard.replaced[0].password, QStringLiteral("baru"));
    EXPECT_TRUE(heard.refused.isEmpty());
}

// Whatever takes the file's place that the station must not use, the credentials in use stay, and it is told once;
// the good file that follows is taken.
TEST(CredentialsWatch, AFileThatCannotBeUsedIsToldOnceAndChangesNothing) {
    const struct {
        const char* what;
        std::function<void(const TempStation&, const QString& path)> plant;
        FileCause cause;
    } cases[] = {
        {"a symbolic link to a file of good credentials",
         [](const TempStation& station, const QString& path) {
             const QString elsewhere = station.filePath(QStringLiteral("elsewhere"));
             // The target itself has mode 0600 and both lines, so only the link can be the reason
             // for the refusal.
             writeRaw(elsewhere, "penyusup\nrahasia\n", 0600);
             ::unlink(QFile::encodeName(path).constData());
             // symlink() fails on an existing name, hence the unlink before it.
             ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
         },
         FileCause::SymbolicLink},
        {"a file others can read",
         [](const TempStation&, const QString& path) { writeRaw(path, "kantor\nbaru\n", 0644); },
         FileCause::ReadableByOthers},
        {"a file without a password line",
         [](const TempStation&, const QString& path) { writeRaw(path, "kantor", 0600); }, FileCause::Corrupt},
        {"no file", [](const TempStation&, const QString& path) { ::unlink(QFile::encodeName(path).constData()); },
         FileCause::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempStation station;
        ASSERT_TRUE(writeCredentials(station.folder(), {QStringLiteral("kantor"), QStringLiteral("lama")}));
        CredentialsWatch watch(station.folder());
        Heard heard;
        listen(watch, heard);
        // The load must succeed first, so that there are credentials in use to be kept.
        ASSERT_TRUE(watch.load().status);
        const QString path = station.filePath(QString::fromLatin1(kCredentialsFile));
        c.plant(station, path);
        // Two checks meet the same bad file, and only the first may report it.
        watch.check();
        watch.check();
        EXPECT_TRUE(heard.replaced.isEmpty());
        ASSERT_EQ(heard.refused.size(), 1);
        EXPECT_TRUE(heard.refused[0].is(c.cause)) << describeStatus(heard.refused[0]).toStdString();

        ::unlink(QFile::encodeName(path).constData());
        // The unlink above clears whatever was planted. In the "no file" case there is nothing to
        // remove, and its result is ignored.
        ASSERT_TRUE(writeCredentials(station.folder(), {QStringLiteral("kantor"), QStringLiteral("baru")}));
        watch.check();
        ASSERT_EQ(heard.replaced.size(), 1);
        EXPECT_EQ(heard.replaced[0].password, QStringLiteral("baru"));
        // Still the one refusal from before: taking the good file adds none.
        EXPECT_EQ(heard.refused.size(), 1);
    }
}
