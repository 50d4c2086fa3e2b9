#pragma once

#include "status.h"
#include "store.h"
#include "store_batch.h"
#include "terminal_types.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>

namespace station {

// What storing one read of the terminal's log achieved.
struct DownloadOutcome {
    // How many skipped entries the closing message names.
    static constexpr int kNamedSkipped = 3;

    int entriesRead = 0;
    int entriesStored = 0;  // new entries, committed
    // Entries the store cannot hold (a character of the record outside the scramble's range): passed over, so
    // that they stay in the terminal only. The first kNamedSkipped are kept to be named.
    int entriesSkipped = 0;
    QList<AttendanceLogEntry> firstSkipped;
    bool reachedEnd = false;                           // the terminal said the log ended; false when it broke off
    bool cancelled = false;                            // stopped at a round trip because it was asked to
    TerminalStatus linkStatus = TerminalStatus::ok();  // why the read broke off, if it did
    Status storeStatus = Status::ok();                 // the first store failure; nothing is stored after it

    // Every entry was read and every one the store can hold is in it.
    bool complete() const { return reachedEnd && storeStatus.isOk(); }
    // Only then may the terminal's log be cleared: its only copy of a skipped entry would go with it.
    bool everyEntryStored() const { return complete() && entriesSkipped == 0; }
};

// How many read entries may wait, in memory only, to be committed together. Each commit writes every page of the
// duplicate index it touched, and a chunk's entries touch a page for nearly every employee: fewer, larger commits
// store a long log faster, while each one keeps the thread that stores for longer. Waiting entries are still in
// the terminal, and are committed when the read ends however it ends.
struct CommitPace {
    int entries = 0;  // 0: each chunk is committed as it comes
    std::chrono::milliseconds longestWait{0};

    // For the window's thread, which must keep showing live punches: each chunk as it comes.
    static CommitPace eachChunk() { return {}; }
    // For a command with no window: large commits, none waiting longer than a second.
    static CommitPace unattended() { return {65536, std::chrono::seconds(1)}; }
};

// Stores what a read of the terminal's log hands back, in short transactions of its own, so that the store's write
// lock is never held while the terminal is waited for. An entry is stored unless a row with the same stored form
// is in tbvokt already, rows of earlier commits and live punches included.
class DownloadedEntries {
public:
    DownloadedEntries(QString stationFolder, QString unitId, CommitPace pace = CommitPace::eachChunk());
    ~DownloadedEntries();
    DownloadedEntries(const DownloadedEntries&) = delete;
    DownloadedEntries& operator=(const DownloadedEntries&) = delete;

    // Opens the store; with clearScratch also empties tmptableku, as the operator's download does.
    Status open(bool clearScratch);
    // Takes one chunk, committed now or with later ones as the pace says. After a store failure nothing more is
    // stored (the terminal still holds the entries).
    void store(const QList<AttendanceLogEntry>& chunk);
    // The read has ended: what waits is committed, and how the read ended goes into the outcome.
    void finish(bool reachedEnd, bool cancelled, const TerminalStatus& linkStatus);

    const DownloadOutcome& outcome() const { return m_outcome; }

private:
    void commitWaiting();

    QString m_folder;
    QString m_unitId;
    CommitPace m_pace;
    QList<AttendanceLogEntry> m_waiting;
    QElapsedTimer m_waitingSince;
    DownloadOutcome m_outcome;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<StoreBatch> m_batch;
};

}  // namespace station
