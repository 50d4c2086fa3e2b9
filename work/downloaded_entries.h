#pragma once

#include "status.h"
#include "store.h"
#include "store_batch.h"
#include "terminal_types.h"

#include <QList>
#include <QString>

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

// Stores what a read of the terminal's log hands back, chunk by chunk, each chunk in a short transaction of its
// own, so that the store's write lock is never held while the terminal is waited for. An entry is stored unless a
// row with the same stored form is in tbvokt already, rows of earlier chunks and live punches included.
class DownloadedEntries {
public:
    DownloadedEntries(QString stationFolder, QString unitId);
    ~DownloadedEntries();
    DownloadedEntries(const DownloadedEntries&) = delete;
    DownloadedEntries& operator=(const DownloadedEntries&) = delete;

    // Opens the store; with clearScratch also empties tmptableku, as the operator's download does.
    Status open(bool clearScratch);
    // Stores one chunk. After a store failure nothing more is stored (the terminal still holds the entries).
    void store(const QList<AttendanceLogEntry>& chunk);
    // The read has ended: how it ended goes into the outcome.
    void finish(bool reachedEnd, bool cancelled, const TerminalStatus& linkStatus);

    const DownloadOutcome& outcome() const { return m_outcome; }

private:
    QString m_folder;
    QString m_unitId;
    DownloadOutcome m_outcome;
    std::unique_ptr<Store> m_store;
    std::unique_ptr<StoreBatch> m_batch;
};

}  // namespace station
