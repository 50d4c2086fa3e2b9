#pragma once

#include "child_process.h"
#include "credentials.h"
#include "db_probe.h"
#include "sim_terminal.h"
#include "web_server.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace station::testing {

// The real programs of the station, each in its own process on loopback, for tests that break things around them.

// How much slower the programs under test run than in a real build: a sanitizer build runs the same code several
// times slower, beside other such tests, and checks memory and threads there, not speed.
#if defined(STATION_SANITIZED)
inline constexpr int kSlowdown = 3;
#else
inline constexpr int kSlowdown = 1;
#endif
// A bound on how soon the station shows or does something, for this build.
template <class Duration>
constexpr Duration timingBound(Duration bound) {
    return bound * kSlowdown;
}

// Runs the event loop for the duration, so that every started program's output is collected meanwhile and no
// program stalls on a full pipe.
void pumpFor(std::chrono::milliseconds duration);
// Runs the event loop until the condition holds or the time is up; the condition's last value.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(20));

// station-setup init: the three settings files, the database, and the credentials when a user is given. Throws
// when it fails.
ProgramRun initStationFolder(const QString& folder, const QString& unitId, const QString& serverHost,
                             const QString& terminalAddress, const QString& user = {}, const QString& password = {});

// One punch on the terminal, with its own time, so that no two punches of a test have the same stored form.
struct Punch {
    QString enroll;
    QDateTime at;

    // The terminal-sim command that makes it.
    QString command() const;
    // Date and time as the station's punch line shows them: no leading zeros ("2026-1-5 8:0:3").
    QString shownStamp() const;
    // The data column of its row in tbvokt.
    QString storedForm(const QString& unitId) const;
    bool operator==(const Punch&) const = default;
};

// The punch as a test failure shows it: the enroll number's UTF-8 bytes in hex after it, so that characters that do
// not show are seen.
inline void PrintTo(const Punch& punch, std::ostream* os) {
    *os << '"' << punch.enroll.toStdString() << "\" (" << punch.enroll.toUtf8().toHex(' ').toStdString() << ") "
        << punch.at.toString(Qt::ISODate).toStdString();
}

// The index-th of a series of distinct punches: a few enroll numbers in turn, one second apart from `first`.
Punch distinctPunch(int index, const QDateTime& first = QDateTime(QDate(2026, 1, 5), QTime(8, 0, 0)));

// terminal-sim's stored log file (SimTerminal::logPath()), one "ENROLL YYYY-MM-DD HH:MM:SS" a line.
QList<Punch> readSimLog(const QString& path);
// The punches in that form, to preload a SimTerminal with.
QByteArray simLogText(const QList<Punch>& punches);

// attendance-station on a folder, its service log on standard output; or another program that runs the station the
// same way (operated-station, with an operator on its standard input).
class StationProcess {
public:
    explicit StationProcess(const QString& folder,
                            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                            const QString& program = QStringLiteral("attendance-station"));

    ChildProcess& process() { return *m_process; }
    // Still alive: neither ended nor crashed.
    bool running();

    // The activity log lines so far, without their time stamp and source.
    QStringList activity();
    int countActivity(const QString& contains);
    // Lines that are exactly the text ("Connected", not "DisConnected").
    int countActivityLines(const QString& text);
    bool waitForActivity(const QString& contains, std::chrono::milliseconds timeout, int occurrences = 1);
    bool showsPunch(const Punch& punch);
    bool waitForPunchLine(const Punch& punch, std::chrono::milliseconds timeout);
    // SIGTERM, the clean stop; its exit code.
    int stop();

private:
    std::unique_ptr<ChildProcess> m_process;
};

// A station ready to capture: a folder with settings made by station-setup, a terminal-sim of its own, and the
// station connected to it. The server is whatever host the test names (a reference-server, a listener, or an
// address nothing listens on).
class StationRig {
public:
    static constexpr char kUnitId[] = "U1";

    // `folder` empty: a folder inside the rig's temporary one. Credentials with an empty user name: none.
    explicit StationRig(const QString& serverHost, const QString& folder = {}, const QList<Punch>& preloaded = {},
                        const ServerCredentials& credentials = {});

    const QString& folder() const { return m_folder; }
    QString scratchPath(const QString& name) const { return m_scratch.filePath(name); }
    SimTerminal& sim() { return *m_sim; }
    StationProcess& station() { return *m_station; }

    // Starts the station (in that environment; `program` runs it) and waits until it has connected to the terminal
    // and armed it.
    ::testing::AssertionResult startStation(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QString& program = QStringLiteral("attendance-station"));
    // The two halves, for starting several stations at once.
    void launchStation(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                       const QString& program = QStringLiteral("attendance-station"));
    ::testing::AssertionResult waitUntilConnected() { return waitForNewLink(m_launched); }

    // How far the link has come: connects and arms the simulator served, "Connected" lines the station wrote.
    struct LinkMark {
        int connects = 0;
        int arms = 0;
        int connectedLines = 0;
    };
    LinkMark linkMark();
    // Waits until the station has connected and armed the link again since the mark.
    ::testing::AssertionResult waitForNewLink(const LinkMark& since);
    // Makes a punch and waits until the station shows it.
    ::testing::AssertionResult punchAndWaitForLine(const Punch& punch);
    // Stops the station (its exit code must be 0) and runs station-setup download; its exit code.
    ProgramRun stopAndDownload();

private:
    QTemporaryDir m_scratch;
    QString m_folder;
    std::unique_ptr<SimTerminal> m_sim;
    std::unique_ptr<StationProcess> m_station;
    LinkMark m_launched;
};

// The unit id of every rig's station, as its rows and records hold it.
inline const QString kUnit = QString::fromLatin1(StationRig::kUnitId);
// A stopped station has ended within this.
constexpr std::chrono::seconds kStopBound{3};

// Checks on a station's rows.

// Every row of `before` is still there, with the same data, and no accepted row is pending again, but for at most
// `marksUndone` of them: a power cut takes back the upload's marks committed ahead of their sync.
::testing::AssertionResult keepsEveryRow(const std::vector<TbvoktRow>& before, const std::vector<TbvoktRow>& after,
                                         int marksUndone = 0);
// No two rows hold the same stored form (trimmed of spaces).
::testing::AssertionResult noDuplicateData(const std::vector<TbvoktRow>& rows);
// Every punch has a row.
::testing::AssertionResult holdsEveryPunch(const std::vector<TbvoktRow>& rows, const QList<Punch>& punches,
                                           const QString& unitId);
// The record text (unscrambled data) of every row is among the server's records.
::testing::AssertionResult serverHasEveryRow(const std::vector<TbvoktRow>& rows, const QStringList& recordedData);
int pendingCount(const std::vector<TbvoktRow>& rows);

// `count` pending rows put in the folder's store before the station starts, in one transaction: a backlog for the
// server. Their dates are those of no other punch of the fault suite.
QList<Punch> storeBacklog(const QString& folder, int count, const QString& unitId);

}  // namespace station::testing
