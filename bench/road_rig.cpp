/*
 * Builds the processes a road benchmark runs and matches each punch to the times at which its
 * traces appeared. A RoadPunch is made with the texts it will later be looked up by; askPunch
 * stamps the start, and notePunches fills in the rest from the station's output lines and the two
 * watchers. Each watcher polls on its own thread into a hash guarded by its mutex, so times can be
 * asked for while polling goes on. The server must be started before its host is handed to
 * makeRoadStation, because start learns the port.
 */
#include "road_rig.h"

#include "attendance_record.h"
#include "bench_store.h"
#include "civil_time.h"
#include "codec.h"
#include "sim_log_file.h"
#include "synthetic_office.h"
#include "text.h"
#include "upload_form.h"
#include "upload_request.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace station::bench {
namespace {

using namespace std::chrono_literals;

QString stamp(const QDateTime& at) {
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Date and time as the punch line shows them: no leading zeros.
QString shownStamp(const QDateTime& at) {
    const CivilTime civil = CivilTime::fromDateTime(at);
    return civil.plainDateText() + u' ' + civil.plainTimeText();
}

}  // namespace

RoadPunch roadPunch(int n) {
    RoadPunch p;
    // The enroll number repeats every 50 punches while the time moves on a second each: n = 0 and
    // n = 50 share an employee, at 08:00:00 and 08:00:50.
    p.enroll = QString::number(kFirstEnrollNumber + n % 50);
    p.at = QDateTime(QDate(2026, 1, 5), QTime(8, 0, 0)).addSecs(n);
    const QDate d = p.at.date();
    const QTime t = p.at.time();
    const StoredPunch row =
        *buildRealtimePunch({p.enroll, {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()}, kBenchUnitId});
    // Trimmed because RowWatcher trims what it reads before using it as a key; the two texts must
    // be equal for seen to find the row.
    p.storedData = trimSpaces(row.data);
    p.uploadBody = uploadFormBody(std::get<RecordedPunch>(readStoredForm(row.data)));
    return p;
}

bool askPunch(BenchProcess& terminal, RoadPunch& punch) {
    // Taken before the write, so the time spent handing over the command counts towards the
    // punch's delay.
    punch.asked = Clock::now();
    return terminal.writeInput(QStringLiteral("punch %1 %2\n").arg(punch.enroll, stamp(punch.at)).toUtf8());
}

// Can be called repeatedly: times already found are kept and the others are looked up again. A
// null watcher leaves its field unset.
void notePunches(std::vector<RoadPunch>& punches, BenchProcess& station, RowWatcher* rows, RecordWatcher* records) {
    QHash<QString, Clock::time_point> lineTimes;
    for (const BenchProcess::Line& line : station.lines()) {
        // The stamp is whatever follows the last five spaces in a row. In a longer run of spaces
        // the last match ends at the run's end, so gap + 5 still lands on the stamp's first
        // character.
        const qsizetype gap = line.text.lastIndexOf(QStringLiteral("     "));
        if (gap > 0 && line.text.contains(QStringLiteral(" activity: "))) {
            lineTimes.insert(line.text.mid(gap + 5), line.arrived);
        }
    }
    for (RoadPunch& p : punches) {
        if (!p.line) {
            if (auto it = lineTimes.constFind(shownStamp(p.at)); it != lineTimes.constEnd()) {
                p.line = *it;
            }
        }
        if (!p.row && rows != nullptr) {
            p.row = rows->seen(p.storedData);
        }
        if (!p.accepted && records != nullptr) {
            p.accepted = records->seen(p.uploadBody);
        }
    }
}

StatusOr<std::unique_ptr<BenchProcess>> startTerminal(const QString& address,
                                                      const std::vector<AttendanceLogEntry>& preload) {
    auto terminal = std::make_unique<BenchProcess>(
        programPath(QStringLiteral("terminal-sim")),
        QStringList{QStringLiteral("--listen"), address, QStringLiteral("--port"), QString::number(kTerminalPort)},
        BenchProcess::Options{{}, true, false});
    if (!terminal->waitForLine(QStringLiteral("listening "), 10s)) {
        return Status::error(QStringLiteral("terminal-sim did not start: %1").arg(terminal->standardError()));
    }
    if (!preload.empty()) {
        QByteArray commands;
        for (const AttendanceLogEntry& entry : preload) {
            commands += "punch " + sim::formatLogLine(entry).toUtf8() + '\n';
        }
        commands += "echo preloaded\n";
        // Read before the commands are written, so output that arrives during the write is not
        // counted into the starting point of the wait.
        const size_t from = terminal->lineCount();
        if (!terminal->writeInput(commands) ||
            !terminal->waitForLine(QStringLiteral("preloaded"), 120s, from + preload.size())) {
            return Status::error(
                QStringLiteral("terminal-sim did not take its log: %1").arg(terminal->standardError()));
        }
    }
    return terminal;
}

RoadServer::RoadServer(QString folder, QString address)
    : m_folder(std::move(folder)),
      m_address(std::move(address)),
      m_credentials{QStringLiteral("bench"), QString::number(QRandomGenerator::system()->generate64(), 36)} {}

QString RoadServer::recordsFile() const {
    return m_folder + QStringLiteral("/records.jsonl");
}

Status RoadServer::start(quint16 port, const QStringList& more, bool keepRecords) {
    const QString passwordFile = m_folder + QStringLiteral("/password");
    QFile file(passwordFile);
    // The permissions are narrowed before the password is written, so the file is still empty
    // while it has its default mode.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
        file.write((m_credentials.userName + u':' + m_credentials.password).toUtf8()) < 0) {
        return Status::error(QStringLiteral("cannot write %1").arg(passwordFile));
    }
    file.close();
    QStringList arguments{QStringLiteral("--listen"),        m_address,
                          QStringLiteral("--port"),          QString::number(port),
                          QStringLiteral("--password-file"), passwordFile};
    if (keepRecords) {
        arguments << QStringLiteral("--records") << recordsFile();
    }
    arguments << more;
    // Without this, make_unique would start the new server before the assignment destroyed the old
    // one, and both could want the same port.
    m_process.reset();  // the one stopped before, if any, gone first
    m_process = std::make_unique<BenchProcess>(programPath(QStringLiteral("reference-server")), arguments);
    const std::optional<BenchProcess::Line> listening = m_process->waitForLine(QStringLiteral("listening "), 10s);
    if (!listening) {
        return Status::error(QStringLiteral("reference-server did not start: %1").arg(m_process->standardError()));
    }
    const QString hostPort = listening->text.mid(QStringLiteral("listening ").size()).trimmed();
    m_port = static_cast<quint16>(hostPort.mid(hostPort.lastIndexOf(u':') + 1).toUInt());
    m_listening = listening->arrived;
    return Status::ok();
}

int RoadServer::stop() {
    // Also -1 when no server was ever started. The process object is kept, so its lines can still
    // be read until the next start.
    return m_process ? m_process->stop(5s) : -1;
}

Status makeRoadStation(const QString& folder, const QString& terminalAddress, const QString& serverHost,
                       const ServerCredentials& credentials, int backlog) {
    if (Status made = initBenchStation(folder, kBenchUnitId, serverHost, terminalAddress, credentials); !made) {
        return made;
    }
    if (backlog == 0) {
        return Status::ok();
    }
    std::vector<StoredPunch> rows;
    // The backlog must not be negative: the cast would turn it into a huge size.
    rows.reserve(static_cast<size_t>(backlog));
    for (int k = 0; k < backlog; ++k) {
        rows.push_back(*buildRealtimePunch(officePunch(k)));
    }
    return addPunches(storeFileIn(folder), rows, 0);
}

std::unique_ptr<BenchProcess> startStation(const QString& folder, bool stallOutput) {
    return std::make_unique<BenchProcess>(
        programPath(QStringLiteral("attendance-station")), QStringList{QStringLiteral("--dir"), folder},
        BenchProcess::Options{{QStringLiteral("QT_QPA_PLATFORM=offscreen")}, false, stallOutput});
}

RowWatcher::RowWatcher(const QString& storeFile) {
    if (sqlite3_open_v2(QFile::encodeName(storeFile).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(m_db, "SELECT ID, data FROM tbvokt WHERE ID > ?1 ORDER BY ID", -1, &m_query, nullptr) !=
            SQLITE_OK) {
        // m_query stays null here, which ok() reports, and no thread is started; the destructor
        // therefore checks joinable, and finalize accepts null.
        return;
    }
    sqlite3_busy_timeout(m_db, 50);
    m_thread = std::thread([this] { run(); });
}

RowWatcher::~RowWatcher() {
    // The thread has to be joined before the statement and the connection it uses are released.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    sqlite3_finalize(m_query);
    sqlite3_close_v2(m_db);
}

std::optional<Clock::time_point> RowWatcher::seen(const QString& data) {
    std::lock_guard lock(m_mutex);
    const auto it = m_seen.constFind(data);
    return it == m_seen.constEnd() ? std::nullopt : std::optional(*it);
}

void RowWatcher::run() {
    // Starting from 0 means rows already in the table are noted too, with the time of the first
    // poll that reads them.
    qint64 last = 0;
    while (!m_stop) {
        sqlite3_bind_int64(m_query, 1, last);
        // Any result but a row ends the pass, a busy database included; last has moved past just
        // the rows read, so the next pass resumes there.
        while (sqlite3_step(m_query) == SQLITE_ROW) {
            last = sqlite3_column_int64(m_query, 0);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_query, 1));
            const QString data = trimSpaces(QString::fromUtf8(text != nullptr ? text : ""));
            std::lock_guard lock(m_mutex);
            m_seen.insert(data, Clock::now());
        }
        // Ends the statement's read, so that it does not hold its lock through the sleep and the
        // next pass can bind a new ID and see later rows.
        sqlite3_reset(m_query);
        std::this_thread::sleep_for(5ms);
    }
}

RecordWatcher::RecordWatcher(QString recordsFile) : m_file(std::move(recordsFile)) {
    m_thread = std::thread([this] { run(); });
}

RecordWatcher::~RecordWatcher() {
    m_stop = true;
    m_thread.join();
}

std::optional<Clock::time_point> RecordWatcher::seen(const QString& body) {
    std::lock_guard lock(m_mutex);
    const auto it = m_seen.constFind(body);
    return it == m_seen.constEnd() ? std::nullopt : std::optional(*it);
}

int RecordWatcher::count() {
    std::lock_guard lock(m_mutex);
    return m_count;
}

void RecordWatcher::run() {
    // The file is reopened at each poll and read from offset on, so one that does not exist yet is
    // simply tried again.
    qint64 offset = 0;
    QByteArray partial;
    while (!m_stop) {
        QFile file(m_file);
        if (file.open(QIODevice::ReadOnly) && file.size() > offset && file.seek(offset)) {
            const QByteArray more = file.readAll();
            // One time serves all the lines of a chunk, taken before parsing so that a long chunk
            // does not delay its later records.
            const Clock::time_point now = Clock::now();
            offset += more.size();
            partial += more;
            qsizetype end;
            // Whole lines are taken off the front; an unfinished one waits in partial. If
            // "abc\nde" arrives, "abc" is parsed and "de" is kept until its newline comes.
            while ((end = partial.indexOf('\n')) >= 0) {
                const QString body =
                    QJsonDocument::fromJson(partial.left(end)).object().value(QStringLiteral("body")).toString();
                partial.remove(0, end + 1);
                std::lock_guard lock(m_mutex);
                // Counts every line, repeated bodies included, whereas m_seen keeps the first
                // arrival of each body.
                ++m_count;
                if (!m_seen.contains(body)) {
                    m_seen.insert(body, now);
                }
            }
        }
        std::this_thread::sleep_for(2ms);
    }
}

}  // namespace station::bench
