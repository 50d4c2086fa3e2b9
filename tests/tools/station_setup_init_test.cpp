// What station-setup init takes and refuses: values the station could not use are refused before anything is
// written, a changed unit id is said with what it costs, and --force leaves the folder the station's own.

#include "child_process.h"
#include "credentials.h"
#include "settings.h"
#include "sim_terminal.h"
#include "temp_station.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

using namespace station;
using namespace station::testing;

namespace {

// The tests run the real station-setup and judge it by its exit code, by what it prints and by
// what it leaves in the folder. Most go through init, which fills in the arguments a case does not
// care about, and read the result back through settingIn. Each test works in temporary folders of
// its own, and a simulated terminal stands in where init has to ask how many entries are held.
ProgramRun runSetup(const QStringList& arguments, const QByteArray& input = {}) {
    return runProgram(QStringLiteral("station-setup"), arguments, input, std::chrono::seconds(20));
}

// The server address is only a filler: init succeeds without anything answering there. No --user
// is passed, so these runs give init no credentials to store, which the last test relies on.
ProgramRun init(const QString& folder, const QString& unit, const QString& terminal, const QStringList& extra = {}) {
    return runSetup(QStringList{QStringLiteral("init"), QStringLiteral("--dir"), folder, QStringLiteral("--unit"), unit,
                                QStringLiteral("--server"), QStringLiteral("127.0.0.1:1"), QStringLiteral("--terminal"),
                                terminal} +
                    extra);
}

// The marker equals no value the tests expect, so a setting that cannot be read fails the
// comparison and shows as such in the message.
QString settingIn(const QString& folder, const char* file) {
    const StatusOr<QString> value = readSettingFile(folder, QString::fromLatin1(file));
    return value ? *value : QStringLiteral("<unreadable>");
}

}  // namespace

// Every record and every upload carries the unit id; the station connects and pings at the terminal address every
// few seconds. Neither is written unless the station can use it.
TEST(StationSetupInit, RefusesValuesTheStationCannotUseWithTheReasonAndWritesNothing) {
    const struct {
        const char* what;
        QString unit;
        QString terminal;
        // A piece of standard error that must appear. Control characters are expected by code
        // point, such as U+000D for the CR, so that the message does not print them raw.
        const char* said;
    } cases[] = {
        {"an empty unit id", QString(), QStringLiteral("127.0.0.1"), "the unit id is empty"},
        {"a unit id ending in CR LF", QStringLiteral("U1\r\n"), QStringLiteral("127.0.0.1"), "U+000D"},
        {"a unit id with a tab", QStringLiteral("U\t1"), QStringLiteral("127.0.0.1"), "U+0009"},
        {"a unit id with ESC", QStringLiteral("U\x1b[2J"), QStringLiteral("127.0.0.1"), "U+001B"},
        {"a unit id with NEL", QStringLiteral("U\u00851"), QStringLiteral("127.0.0.1"), "U+0085"},
        {"a unit id with the record separator", QStringLiteral("U|1"), QStringLiteral("127.0.0.1"), "'|'"},
        {"a command after the address", QStringLiteral("U1"), QStringLiteral("127.0.0.1 ; rm -rf /"),
         "node2.txt tidak dapat dipakai: ada spasi"},
        {"a port beyond the last", QStringLiteral("U1"), QStringLiteral("127.0.0.1:99999"),
         "port \"99999\" bukan nomor dari 1 sampai 65535"},
        {"a port of 0", QStringLiteral("U1"), QStringLiteral("127.0.0.1:0"), "port \"0\""},
        {"no port after the colon", QStringLiteral("U1"), QStringLiteral("127.0.0.1:"), "nomor port tidak ada"},
        {"an empty address", QStringLiteral("U1"), QString(), "node2.txt tidak dapat dipakai: isinya kosong"},
        {"a line break in the address", QStringLiteral("U1"), QStringLiteral("127.0.0.1\n"), "karakter kendali"},
        {"a host of other characters", QStringLiteral("U1"), QStringLiteral("mesin$(id)"), "bukan nama atau alamat"},
        {"an address that is no IPv6 in brackets", QStringLiteral("U1"), QStringLiteral("[127.0.0.1]:4370"),
         "bukan alamat IPv6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        // A folder that does not exist yet, so its mere presence after the run shows that
        // something was written.
        const QString folder = dir.filePath(QStringLiteral("station"));
        const ProgramRun run = init(folder, c.unit, c.terminal);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.said))) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder)) << "written before it was refused";
    }
}

TEST(StationSetupInit, TakesAHostNameOrAddressWithAPortInRange) {
    // The last entry is no address but a unit id with a space at its end, which is taken, while a
    // space in an address is refused. "::1" shows that the colons of a bare IPv6 address are not
    // read as a port, and 65535 is the highest port allowed.
    for (const char* terminal :
         {"127.0.0.1", "192.168.1.201:4370", "mesin-fp.kantor", "mesin_fp:65535", "::1", "[fe80::1]:5005", "U1 "}) {
        SCOPED_TRACE(terminal);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("station"));
        const bool plainAddress = QByteArray(terminal) != "U1 ";
        const ProgramRun run = plainAddress ? init(folder, QStringLiteral("U1"), QString::fromLatin1(terminal))
                                            : init(folder, QStringLiteral("U1 "), QStringLiteral("127.0.0.1"));
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The address is kept exactly as given, with its port and brackets. Nothing has to answer
        // at it for init to succeed.
        EXPECT_EQ(settingIn(folder, kTerminalIpFile), plainAddress ? QString::fromLatin1(terminal) : "127.0.0.1");
    }
}

// The unit id is part of every stored form: under a new one, the back-fill finds none of the terminal's entries
// stored, and brings its whole log in again to be uploaded again. init says how many, and goes on only when told.
TEST(StationSetupInit, AChangedUnitIdSaysHowManyEntriesComeInAgainAndNeedsUnitChange) {
    QByteArray log;
    for (int i = 0; i < 7; ++i) {
        // Seven different entries, so that the count in the message can be told from a default: i
        // = 3 gives "103 2026-03-02 07:03:00".
        log += QStringLiteral("%1 2026-03-02 07:%2:00\n").arg(100 + i).arg(i, 2, 10, QLatin1Char('0')).toUtf8();
    }
    SimTerminal sim(log);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("station"));
    ASSERT_EQ(init(folder, QStringLiteral("U1"), sim.address()).exitCode, 0);

    const QStringList force{QStringLiteral("--force")};
    // The terminal holds entries here too, but under the same id they are not brought in again, so
    // --force alone is enough.
    EXPECT_EQ(init(folder, QStringLiteral("U1"), sim.address(), force).exitCode, 0) << "the same unit id needs nothing";

    // --force permits writing over the settings, not changing the unit id. The refusal has to name
    // both ids, the number of entries and the option that permits the change.
    const ProgramRun changed = init(folder, QStringLiteral("U2"), sim.address(), force);
    EXPECT_EQ(changed.exitCode, 1);
    EXPECT_TRUE(changed.err.contains(QStringLiteral("from [U1] to [U2]"))) << changed.err.toStdString();
    EXPECT_TRUE(changed.err.contains(QStringLiteral("the terminal holds 7 entries"))) << changed.err.toStdString();
    EXPECT_TRUE(changed.err.contains(QStringLiteral("--unit-change"))) << changed.err.toStdString();
    // The refused run must leave the old id in place; the next two runs also depend on it, as each
    // has to be a change from U1.
    EXPECT_EQ(settingIn(folder, kUnitIdFile), QStringLiteral("U1"));
    EXPECT_EQ(sim.storedLog().size(), 7) << "asked how many, the terminal keeps them all";

    // A terminal that cannot be asked: said too, and still not done without the word.
    const ProgramRun unasked = init(folder, QStringLiteral("U2"), QStringLiteral("127.0.0.1:1"), force);
    // The folder still names the simulated terminal, which would answer. That it could not be
    // asked shows that init asks the terminal given on the command line, not the stored one.
    EXPECT_EQ(unasked.exitCode, 1);
    EXPECT_TRUE(unasked.err.contains(QStringLiteral("could not be asked"))) << unasked.err.toStdString();

    // Both options together. The two refusals before it wrote nothing, so this is still a change
    // from U1 to U2.
    const ProgramRun done = init(folder, QStringLiteral("U2"), sim.address(), {"--force", "--unit-change"});
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(settingIn(folder, kUnitIdFile), QStringLiteral("U2"));
}

// While the folder was open to others, another user could plant links and files under the station's names; init
// --force closes the folder and removes them, and what it writes next is the station's own.
TEST(StationSetupInit, ForceMendsTheFolderModeAndRemovesWhatIsNotTheStations) {
    // The links' target lies outside the station folder, as a file planted by someone else would.
    QTemporaryDir elsewhere;
    const QString authority = elsewhere.filePath(QStringLiteral("other-authority.pem"));
    QFile other(authority);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    other.close();

    TempStation station;
    const QString folder = station.folder();
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(authority, station.filePath(QStringLiteral("ca.pem"))));
    // A FIFO under one of the station's own names. Opening one to read normally waits until a
    // writer comes, so it has to be recognised by its type, not by reading it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(station.filePath(QStringLiteral("station-state.json"))).constData(), 0666), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // The file is a well-formed credentials file made by the station's own function; only its
        // owner is wrong. Giving it to uid 65534 needs root, hence the condition.
        ASSERT_TRUE(writeCredentials(folder, {QStringLiteral("penyusup"), QStringLiteral("x")}));
        ASSERT_EQ(::chown(QFile::encodeName(station.filePath(QStringLiteral("credentials"))).constData(), 65534, 65534),
                  0);
    }
    const QString mine = station.filePath(QStringLiteral("notes.txt"));  // not a name of the station's
    // The same target as the ca.pem link, under a name the station does not use: the two links
    // differ in name alone, so the name must decide which one goes.
    ASSERT_TRUE(QFile::link(authority, mine));

    const ProgramRun run = init(folder, QStringLiteral("U1"), QStringLiteral("127.0.0.1"), {"--force"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // The old mode is said, so that whoever runs init learns how far the folder had been open.
    EXPECT_TRUE(run.out.contains(QStringLiteral("owner-only (it was 0777)"))) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("removed %1: a symbolic link").arg(station.filePath("ca.pem"))))
        << run.out.toStdString();
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("removed %1: not a regular file").arg(station.filePath("station-state.json"))));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
    // 040700 becomes 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // isSymLink asks about the entry itself, where exists would follow the link to its target.
    EXPECT_FALSE(QFileInfo(station.filePath(QStringLiteral("ca.pem"))).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(station.filePath(QStringLiteral("station-state.json"))));
    if (root) {
        EXPECT_TRUE(run.out.contains(QStringLiteral("a file of another user"))) << run.out.toStdString();
        // Absent, not rewritten: this init was given no user, so it puts no new file in place of
        // the one it removed.
        EXPECT_FALSE(QFileInfo::exists(station.filePath(QStringLiteral("credentials"))));
    } else {
        // Printed instead of a GTEST_SKIP, which would end the test here and leave out the check
        // below that holds for any user.
        std::cout << "[  SKIPPED ] a planted file of another user: giving a file to another user needs root\n";
    }
    EXPECT_TRUE(QFileInfo(mine).isSymLink()) << "only the station's own names are the station's to clear";
    EXPECT_EQ(other.size(), QFileInfo(authority).size());
}
