#include "downloaded_entries.h"

#include "attendance_record.h"
#include "status_words.h"
#include "terminal_logging.h"

#include <climits>
#include <utility>

namespace station {
namespace {

// Adds the row unless a row with its stored form is in tbvokt; rows of the open transaction count too.
Status addUnlessStored(Store& store, StoreBatch& batch, const StoredPunch& row) {
    StatusOr<bool> present = store.containsStoredForm(row.data);
    if (!present) {
        return present.status();
    }
    if (*present) {
        return Status::ok();
    }
    if (Status status = store.insertPunch(row); !status) {
        return status;
    }
    return batch.rowWritten();
}

}  // namespace

DownloadedEntries::DownloadedEntries(QString stationFolder, QString unitId, CommitPace pace)
    : m_folder(std::move(stationFolder)), m_unitId(std::move(unitId)), m_pace(pace) {}

DownloadedEntries::~DownloadedEntries() = default;

Status DownloadedEntries::open(bool clearScratch) {
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_folder);
    if (!opened) {
        m_outcome.storeStatus = opened.status();
        return m_outcome.storeStatus;
    }
    m_store = std::move(opened).value();
    if (Status writable = m_store->writable(); !writable) {
        m_outcome.storeStatus = writable;
        return writable;
    }
    if (clearScratch) {
        if (Status status = m_store->clearScratch(); !status) {
            m_outcome.storeStatus = status;
            return status;
        }
    }
    // The batch commits nothing by itself: it only spares the log's folding until the read has ended.
    m_batch = std::make_unique<StoreBatch>(*m_store, INT_MAX, INT_MAX);
    return Status::ok();
}

void DownloadedEntries::store(const QList<AttendanceLogEntry>& chunk) {
    m_outcome.entriesRead += static_cast<int>(chunk.size());
    if (!m_store || !m_outcome.storeStatus) {
        return;
    }
    if (m_waiting.isEmpty()) {
        m_waitingSince.start();
    }
    m_waiting.append(chunk);
    if (m_waiting.size() >= m_pace.entries || m_waitingSince.elapsed() >= m_pace.longestWait.count()) {
        commitWaiting();
    }
}

void DownloadedEntries::commitWaiting() {
    if (!m_store || !m_outcome.storeStatus || m_waiting.isEmpty()) {
        return;
    }
    // One transaction sees its own rows, so an entry that comes twice among those waiting is stored once.
    const QList<AttendanceLogEntry> waiting = std::exchange(m_waiting, {});
    Status status = m_batch->begin();
    for (const AttendanceLogEntry& entry : waiting) {
        if (!status) {
            break;
        }
        const std::optional<StoredPunch> row = buildDownloadPunch(Punch{entry.enrollNumber, entry.at, m_unitId});
        if (!row) {
            // It stays in the terminal; one such entry must not keep every later one out of the store.
            if (++m_outcome.entriesSkipped <= DownloadOutcome::kNamedSkipped) {
                m_outcome.firstSkipped.append(entry);
            }
            continue;
        }
        status = addUnlessStored(*m_store, *m_batch, *row);
    }
    // After a refused row the rows before it are kept, as long as the store still takes the commit; when the store
    // itself failed they are lost from this read only, and the terminal still holds them.
    if (Status committed = m_batch->commit(); status && !committed) {
        status = committed;
    }
    m_outcome.entriesStored = static_cast<int>(m_batch->committedRows());
    if (!status) {
        qCWarning(lcTerminal).noquote() << "download stopped storing:" << describeStatus(status);
        m_outcome.storeStatus = status;
    }
}

void DownloadedEntries::finish(bool reachedEnd, bool cancelled, const TerminalStatus& linkStatus) {
    commitWaiting();
    m_outcome.reachedEnd = reachedEnd && m_outcome.storeStatus.isOk();
    m_outcome.cancelled = cancelled;
    m_outcome.linkStatus = linkStatus;
    m_batch.reset();  // folds the log the read's commits left
    m_store.reset();
    qCInfo(lcTerminal) << "download:" << m_outcome.entriesRead << "entries read," << m_outcome.entriesStored
                       << "stored," << m_outcome.entriesSkipped << "skipped, end of log" << m_outcome.reachedEnd
                       << (cancelled ? "(cancelled)" : "");
    if (m_outcome.entriesSkipped > 0) {
        qCWarning(lcTerminal) << "download skipped" << m_outcome.entriesSkipped
                              << "entries whose record holds a character the scramble cannot shift";
    }
}

}  // namespace station
