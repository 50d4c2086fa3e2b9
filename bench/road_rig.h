#pragma once

#include "bench_process.h"
#include "bench_support.h"
#include "credentials.h"
#include "status.h"
#include "terminal_types.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// What the workloads that run the real station share: its terminal, its server, the punches made on the terminal
// and the watchers that see each punch arrive in the station's database and at the server.

namespace station::bench {

class RowWatcher;
class RecordWatcher;

// One punch asked of terminal-sim and what became of it.
struct RoadPunch {
    QString enroll;
    QDateTime at;        // in the terminal's clock; distinct for every punch of a run
    QString storedData;  // the row's data, trimmed
    QString uploadBody;  // the form body of its upload
    Clock::time_point asked;
    std::optional<Clock::time_point> line;
    std::optional<Clock::time_point> row;
    std::optional<Clock::time_point> accepted;
};

// The n-th punch of a run: employees of the office in turn, a second apart from 2026-01-05 08:00:00 on, so that no
// punch of a run meets another or an office punch.
RoadPunch roadPunch(int n);

// Asks terminal-sim for the punch and notes when; false when the simulator no longer takes commands.
bool askPunch(BenchProcess& terminal, RoadPunch& punch);

// Fills in the arrival of every punch's activity line on the station's standard output, of its row (rows) and of
// its acceptance by the server (records), where they came.
void notePunches(std::vector<RoadPunch>& punches, BenchProcess& station, RowWatcher* rows, RecordWatcher* records);

// terminal-sim listening on the address and the terminal's port, its log loaded beforehand with `preload`
// through its standard input (no log file, so that a live punch costs the simulator no rewrite of a large file).
StatusOr<std::unique_ptr<BenchProcess>> startTerminal(const QString& address,
                                                      const std::vector<AttendanceLogEntry>& preload = {});

// reference-server with a password for this run only, on the address and port (0: a free one); with a records
// file, every upload it accepts is appended there. More arguments (a status, a delay) come last.
class RoadServer {
public:
    RoadServer(QString folder, QString address);

    Status start(quint16 port = 0, const QStringList& more = {}, bool keepRecords = false);
    // SIGTERM to the server, waited for: its port refuses connections from then on. The exit code, or -1 when the
    // signal ended it.
    int stop();

    const ServerCredentials& credentials() const { return m_credentials; }
    QString host() const { return m_address + u':' + QString::number(m_port); }
    quint16 port() const { return m_port; }
    QString recordsFile() const;
    BenchProcess* process() { return m_process.get(); }
    // When the server last said it listens.
    Clock::time_point listeningSince() const { return m_listening; }

private:
    QString m_folder;
    QString m_address;
    ServerCredentials m_credentials;
    quint16 m_port = 0;
    std::unique_ptr<BenchProcess> m_process;
    Clock::time_point m_listening;
};

// A station folder made by station-setup init, pointed at the terminal and the server; optionally with `backlog`
// rows waiting for upload.
Status makeRoadStation(const QString& folder, const QString& terminalAddress, const QString& serverHost,
                       const ServerCredentials& credentials, int backlog = 0);

// attendance-station on the folder, offscreen.
std::unique_ptr<BenchProcess> startStation(const QString& folder, bool stallOutput = false);

// Polls tbvokt for new rows, noting when each stored form first appeared.
class RowWatcher {
public:
    explicit RowWatcher(const QString& storeFile);
    ~RowWatcher();
    RowWatcher(const RowWatcher&) = delete;
    RowWatcher& operator=(const RowWatcher&) = delete;

    bool ok() const { return m_query != nullptr; }
    std::optional<Clock::time_point> seen(const QString& data);

private:
    void run();

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_query = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    QHash<QString, Clock::time_point> m_seen;
};

// Follows reference-server's records file, noting when each accepted upload's body first appeared in it. The
// server writes the record while it answers the upload, so that is when it took the punch.
class RecordWatcher {
public:
    explicit RecordWatcher(QString recordsFile);
    ~RecordWatcher();
    RecordWatcher(const RecordWatcher&) = delete;
    RecordWatcher& operator=(const RecordWatcher&) = delete;

    std::optional<Clock::time_point> seen(const QString& body);
    int count();

private:
    void run();

    QString m_file;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    QHash<QString, Clock::time_point> m_seen;
    int m_count = 0;
};

}  // namespace station::bench
