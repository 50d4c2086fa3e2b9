#pragma once

#include "status.h"

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace station {

// Makes the upload's marks durable beside it: the upload commits each mark without a sync of its own and goes on
// with its next request, while this thread, on a connection of its own, syncs the database's log, so that the
// network never waits for the disk and one sync covers every mark committed while the last one ran. The upload
// waits only when its marks run too far ahead of the syncs, and at the end of its run.
class LogSyncer {
public:
    explicit LogSyncer(QString stationFolder);
    // Ends the thread once the syncs asked for are done.
    ~LogSyncer();
    LogSyncer(const LogSyncer&) = delete;
    LogSyncer& operator=(const LogSyncer&) = delete;

    // A commit was made on the file: the next sync covers it.
    void committed();
    // Waits until at most `ahead` commits are not yet covered by a sync; the first failure, if any (its commits
    // may then not be durable).
    Status waitUntilAhead(int ahead);
    // Every commit made so far durable, or the failure.
    Status flush() { return waitUntilAhead(0); }

    // Syncs run so far, for tests and benchmarks.
    int syncs() const;

private:
    void run();

    QString m_folder;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_committed = 0;
    qint64 m_synced = 0;
    int m_syncs = 0;
    Status m_failure = Status::ok();
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace station
