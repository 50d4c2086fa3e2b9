/*
 * Gives the fault tests a station to break: it prepares a station folder, runs a terminal
 * simulator and the station as child processes, and reads what they print to learn what has
 * happened. Waiting goes through pumpUntil, which keeps the Qt event loop turning between looks at
 * a condition. StationRig ties this together: it starts the simulator, writes the settings with
 * its address, then launches the station and waits for a fresh link. After a run, the free
 * functions compare database rows with the punches made, with earlier rows or with the server's
 * records, and report through gtest results.
 */
#include "fault_rig.h"

#include "attendance_record.h"
#include "civil_time.h"
#include "codec.h"
#include "loopback.h"
#include "store.h"
#include "text.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QThread>

#include <stdexcept>

namespace station::testing {

using namespace std::chrono_literals;

namespace {

// The longest sleep between two turns of the event loop, so child output waits about this long at
// most before it is collected.
constexpr auto kPumpStep = 20ms;
// The station connects at its first connect tick after the terminal indicator turned green: some 5 s after start.
constexpr auto kConnectTimeout = 30s;

[[noreturn]] void failStart(const QString& what, ChildProcess& process) {
    throw std::runtime_error(what.toStdString() + ": " + process.standardError().toStdString());
}

// Parts a log line's stamp and source from its message. The trailing space belongs to the mark, so
// that what follows it is the bare message and can be compared whole.
const QString kActivityMark = QStringLiteral(" activity: ");

}  // namespace

void pumpFor(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Events run before the time is checked, so even a zero duration turns the loop once.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 left = duration.count() - timer.elapsed();
        if (left <= 0) {
            return;
        }
        // Sleeps for the shorter of the step and what is left: with 50 ms asked and 45 ms gone it
        // sleeps 5 ms, not 20.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(kPumpStep.count(), left)));
    }
}

// The condition is tried before any event is processed, so one that already holds returns at once.
// Time is checked only between steps, so a wait can overrun its timeout by about one step plus the
// time the condition takes.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() >= timeout.count()) {
            // Looks once more, because the condition may have come true between the failed check
            // and the reading of the clock.
            return condition();
        }
        pumpFor(step);
    }
    return true;
}

ProgramRun initStationFolder(const QString& folder, const QString& unitId, const QString& serverHost,
                             const QString& terminalAddress, const QString& user, const QString& password) {
    QStringList arguments{QStringLiteral("init"),
                          QStringLiteral("--dir"),
                          folder,
                          QStringLiteral("--unit"),
                          unitId,
                          QStringLiteral("--server"),
                          serverHost,
                          QStringLiteral("--terminal"),
                          terminalAddress};
    if (!user.isEmpty()) {
        arguments << QStringLiteral("--user") << user;
    }
    // The password travels on standard input rather than as an argument, since arguments show in
    // the process list. The line is written even when no user is given.
    ProgramRun run = runProgram(QStringLiteral("station-setup"), arguments, password.toUtf8() + '\n');
    if (run.exitCode != 0) {
        throw std::runtime_error("station-setup init failed: " + run.err.toStdString());
    }
    return run;
}

QString Punch::command() const {
    // Both values are filled in by one arg() call, so an enroll number that itself contains "%2"
    // is left as it is.
    return QStringLiteral("punch %1 %2").arg(enroll, at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString Punch::shownStamp() const {
    const CivilTime civil = CivilTime::fromDateTime(at);
    return civil.plainDateText() + u' ' + civil.plainTimeText();
}

// Builds the row with the same function as a downloaded punch and takes its data column. A punch
// that the builder turns down gives an empty string.
QString Punch::storedForm(const QString& unitId) const {
    const QDate d = at.date();
    const QTime t = at.time();
    const std::optional<StoredPunch> row =
        buildDownloadPunch({enroll, {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()}, unitId});
    return row ? row->data : QString();
}

// The seconds make the punches distinct, as the enroll numbers repeat after seven: index 0 is 101
// at 8:00:00, index 7 is 101 again at 8:00:07, index 8 is 102 at 8:00:08.
Punch distinctPunch(int index, const QDateTime& first) {
    return {QString::number(101 + index % 7), first.addSecs(index)};
}

QList<Punch> readSimLog(const QString& path) {
    QFile file(path);
    QList<Punch> punches;
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened reads the same as an empty log.
        return punches;
    }
    constexpr qsizetype kStamp = 19;  // "YYYY-MM-DD HH:MM:SS", after one space
    // Decoded whole, as the simulator reads it: decoding line by line would drop a byte order mark that starts an
    // enroll number.
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        // Skips the empty piece after the last newline and anything too short for one enroll
        // character, the space and the stamp.
        if (line.size() <= kStamp + 1) {
            continue;
        }
        // Cut from the right, so an enroll number may hold spaces. "101 2026-01-05 08:00:00" has
        // 23 characters: the last 19 are the stamp and the first 3 the number. A stamp that does
        // not parse still yields a punch, with an invalid time.
        punches.append({line.left(line.size() - kStamp - 1),
                        QDateTime::fromString(line.right(kStamp), QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    }
    return punches;
}

QByteArray simLogText(const QList<Punch>& punches) {
    QByteArray bytes;
    for (const Punch& punch : punches) {
        bytes += (punch.enroll + u' ' + punch.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))).toUtf8() + '\n';
    }
    return bytes;
}

StationProcess::StationProcess(const QString& folder, const QProcessEnvironment& environment, const QString& program) {
    m_process =
        std::make_unique<ChildProcess>(programPath(program), QStringList{QStringLiteral("--dir"), folder}, environment);
    if (!m_process->started()) {
        failStart(program + QStringLiteral(" did not start"), *m_process);
    }
}

// Goes through all the collected output again on each call, so counts made from it run from the
// start of the process, not from the previous call.
QStringList StationProcess::activity() {
    QStringList result;
    for (const QString& line : m_process->lines()) {
        const qsizetype mark = line.indexOf(kActivityMark);
        if (mark >= 0) {
            result.append(line.mid(mark + kActivityMark.size()));
        }
    }
    return result;
}

int StationProcess::countActivity(const QString& contains) {
    int count = 0;
    for (const QString& line : activity()) {
        count += line.contains(contains) ? 1 : 0;
    }
    return count;
}

int StationProcess::countActivityLines(const QString& text) {
    return static_cast<int>(activity().count(text));
}

bool StationProcess::running() {
    // Lets an exit that has already happened be noticed before the pid is read.
    QCoreApplication::processEvents();
    return m_process->pid() != 0;
}

// Lines written before the call count too. To wait for one more, pass the present countActivity()
// plus 1 as `occurrences`.
bool StationProcess::waitForActivity(const QString& contains, std::chrono::milliseconds timeout, int occurrences) {
    return pumpUntil([&] { return countActivity(contains) >= occurrences; }, timeout);
}

// Recognises a punch by its stamp alone, not its enroll number, so punches that are to be told
// apart need different seconds.
bool StationProcess::showsPunch(const Punch& punch) {
    // The line ends in the time, after a five-space gap: "8:0:3" never matches a line of 8:0:33.
    const QString ending = QStringLiteral("     ") + punch.shownStamp();
    for (const QString& line : activity()) {
        if (line.endsWith(ending)) {
            return true;
        }
    }
    return false;
}

bool StationProcess::waitForPunchLine(const Punch& punch, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return showsPunch(punch); }, timeout);
}

int StationProcess::stop() {
    m_process->terminate();
    return m_process->waitForExit();
}

StationRig::StationRig(const QString& serverHost, const QString& folder, const QList<Punch>& preloaded,
                       const ServerCredentials& credentials)
    : m_folder(folder.isEmpty() ? m_scratch.filePath(QStringLiteral("station")) : folder) {
    if (!m_scratch.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    // Comes before the settings are made, because they need the address the simulator got.
    m_sim = std::make_unique<SimTerminal>(simLogText(preloaded));
    initStationFolder(m_folder, QString::fromLatin1(kUnitId), serverHost, m_sim->address(), credentials.userName,
                      credentials.password);
}

::testing::AssertionResult StationRig::startStation(const QProcessEnvironment& environment, const QString& program) {
    launchStation(environment, program);
    return waitUntilConnected();
}

void StationRig::launchStation(const QProcessEnvironment& environment, const QString& program) {
    // Ends the previous station before another opens the same folder, and makes the mark below
    // count its "Connected" lines from 0, as the new process starts with no output.
    m_station.reset();
    // Taken before the start, so that no connect can slip in ahead of it. If the simulator has
    // served 2 connects and 2 arms, the mark is 2, 2, 0 and the new link needs at least 3, 3, 1.
    m_launched = linkMark();
    m_station = std::make_unique<StationProcess>(m_folder, environment, program);
}

StationRig::LinkMark StationRig::linkMark() {
    return {m_sim->countOutput(QStringLiteral("op connect")), m_sim->countOutput(QStringLiteral("op arm 1 1")),
            m_station ? m_station->countActivityLines(QStringLiteral("Connected")) : 0};
}

::testing::AssertionResult StationRig::waitForNewLink(const LinkMark& since) {
    // The station arms the link right after connecting; a punch made before that would only be stored.
    if (!pumpUntil(
            [&] {
                const LinkMark now = linkMark();
                // All three must have grown, as they come from two processes whose output arrives
                // independently. A station must have been launched before this wait.
                return now.connects > since.connects && now.arms > since.arms &&
                       now.connectedLines > since.connectedLines;
            },
            kConnectTimeout)) {
        return ::testing::AssertionFailure() << "the station did not connect to the terminal; activity:\n"
                                             << m_station->activity().join(u'\n').toStdString() << "\nstderr:\n"
                                             << m_station->process().standardError().toStdString();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult StationRig::punchAndWaitForLine(const Punch& punch) {
    m_sim->send(punch.command());
    // Searches every line so far, so a stamp that was shown earlier would satisfy the wait at
    // once.
    if (!m_station->waitForPunchLine(punch, 10s)) {
        return ::testing::AssertionFailure() << "no punch line for " << punch.command().toStdString() << "; activity:\n"
                                             << m_station->activity().join(u'\n').toStdString();
    }
    return ::testing::AssertionSuccess();
}

ProgramRun StationRig::stopAndDownload() {
    if (m_station) {
        // A bad exit code marks the test as failed, but the download still runs. The station
        // object stays, so its activity can still be read afterwards.
        EXPECT_EQ(m_station->stop(), 0) << "the station did not stop cleanly";
    }
    return runProgram(QStringLiteral("station-setup"), {QStringLiteral("download"), QStringLiteral("--dir"), m_folder});
}

::testing::AssertionResult keepsEveryRow(const std::vector<TbvoktRow>& before, const std::vector<TbvoktRow>& after,
                                         int marksUndone) {
    // Points into `after`, which must not change while the map is in use.
    QHash<qint64, const TbvoktRow*> byId;
    for (const TbvoktRow& row : after) {
        byId.insert(row.id, &row);
    }
    int undone = 0;
    for (const TbvoktRow& row : before) {
        const TbvoktRow* now = byId.value(row.id);
        if (now == nullptr) {
            return ::testing::AssertionFailure() << "row " << row.id << " was committed and is gone";
        }
        const bool markUndone = now->jml < row.jml;
        // Data is compared first, so only rows with equal data use up the allowance. With
        // marksUndone 1, the first row going from jml 1 to 0 passes and the second fails. A rising
        // jml passes, and rows found only in `after` are not looked at.
        if (now->data != row.data || (markUndone && ++undone > marksUndone)) {
            return ::testing::AssertionFailure()
                   << "row " << row.id << " changed: jml " << row.jml << " -> " << now->jml << ", data equal "
                   << (now->data == row.data) << " (" << undone << " marks undone, " << marksUndone << " may be)";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult noDuplicateData(const std::vector<TbvoktRow>& rows) {
    QHash<QString, qint64> seen;
    for (const TbvoktRow& row : rows) {
        const QString data = trimSpaces(row.data);
        if (auto it = seen.constFind(data); it != seen.constEnd()) {
            return ::testing::AssertionFailure() << "rows " << *it << " and " << row.id << " hold the same punch "
                                                 << shiftDecode(data).value_or(QString()).toStdString();
        }
        seen.insert(data, row.id);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holdsEveryPunch(const std::vector<TbvoktRow>& rows, const QList<Punch>& punches,
                                           const QString& unitId) {
    QSet<QString> stored;
    for (const TbvoktRow& row : rows) {
        stored.insert(trimSpaces(row.data));
    }
    int missing = 0;
    QString first;
    for (const Punch& punch : punches) {
        if (!stored.contains(trimSpaces(punch.storedForm(unitId)))) {
            // The counter is 0 only at the first miss, so later misses keep the command already
            // noted.
            first = missing++ == 0 ? punch.command() : first;
        }
    }
    if (missing > 0) {
        return ::testing::AssertionFailure()
               << missing << " of " << punches.size() << " punches have no row, the first: " << first.toStdString();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult serverHasEveryRow(const std::vector<TbvoktRow>& rows, const QStringList& recordedData) {
    // The server's records are plain text, so each row is decoded before it is looked up. As a
    // set, it does not show whether a record arrived more than once.
    const QSet<QString> recorded(recordedData.begin(), recordedData.end());
    int missing = 0;
    for (const TbvoktRow& row : rows) {
        missing += recorded.contains(shiftDecode(row.data).value_or(QString())) ? 0 : 1;
    }
    if (missing > 0) {
        return ::testing::AssertionFailure() << missing << " of " << rows.size() << " rows never reached the server";
    }
    return ::testing::AssertionSuccess();
}

// A row counts as pending while its jml is 0.
int pendingCount(const std::vector<TbvoktRow>& rows) {
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [](const TbvoktRow& r) { return r.jml == 0; }));
}

QList<Punch> storeBacklog(const QString& folder, int count, const QString& unitId) {
    QList<Punch> rows;
    auto store = Store::openStore(folder);
    EXPECT_TRUE(store.isOk());
    // The expectation above only records the failure, so this return is what keeps a store that
    // did not open from being used.
    if (!store.isOk()) {
        return rows;
    }
    EXPECT_TRUE((*store)->beginTransaction().isOk());
    for (int i = 0; i < count; ++i) {
        // Starts at 6:00:00 on 1 September 2025 and moves on a second per row: row 3 is enroll
        // number 104 at 6:00:03.
        const Punch punch = distinctPunch(i, QDateTime(QDate(2025, 9, 1), QTime(6, 0, 0)));
        const QDate d = punch.at.date();
        const QTime t = punch.at.time();
        EXPECT_TRUE((*store)
                        ->insertPunch(*buildRealtimePunch(
                            {punch.enroll, {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()}, unitId}))
                        .isOk());
        rows.append(punch);
    }
    EXPECT_TRUE((*store)->commitTransaction().isOk());
    return rows;
}

}  // namespace station::testing
