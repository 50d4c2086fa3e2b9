#include "store_batch.h"

#include "store.h"

#include <algorithm>
#include <utility>

namespace station {

StoreBatch::StoreBatch(Store& store, int rowsPerCommit, int mostRowsPerCommit)
    : m_store(store), m_rowsPerCommit(rowsPerCommit), m_mostRowsPerCommit(std::max(rowsPerCommit, mostRowsPerCommit)) {
    // Only the speed of the commits depends on it; a refused setting leaves the defaults.
    (void)m_store.prepareForBatches();
}

StoreBatch::~StoreBatch() {
    if (m_open) {
        m_store.rollbackTransaction();
    }
    // The batch's commits leave part of the log unfolded; folded now, it does not fall to the next commit of
    // another connection, such as the capture's next punch.
    (void)m_store.foldLog();
}

Status StoreBatch::begin() {
    if (m_open) {
        return Status::ok();
    }
    Status status = m_store.beginTransaction();
    m_open = status.isOk();
    return status;
}

Status StoreBatch::rowWritten() {
    if (!m_open) {
        ++m_committed;  // written outside a transaction: durable already
        return Status::ok();
    }
    ++m_waiting;
    const qint64 full = std::clamp<qint64>(m_committed, m_rowsPerCommit, m_mostRowsPerCommit);
    return m_waiting >= full ? commit() : Status::ok();
}

Status StoreBatch::commit() {
    if (!m_open) {
        return Status::ok();
    }
    m_open = false;
    const int rows = std::exchange(m_waiting, 0);
    Status status = m_store.commitTransaction();
    if (!status) {
        // A commit that failed (a full disk, a lost file) may leave the transaction open; its rows are dropped.
        m_store.rollbackTransaction();
        return status;
    }
    m_committed += rows;
    return status;
}

}  // namespace station
