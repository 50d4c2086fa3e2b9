#pragma once

#include "status.h"

#include <QtGlobal>

namespace station {

class Store;

// Many writes to one store grouped into transactions of up to rowsPerCommit rows: a failure, a crash or a power
// cut keeps every earlier commit and loses at most the rows of the open transaction. Rows not committed when the
// batch goes are rolled back. The store must outlive the batch.
class StoreBatch {
public:
    StoreBatch(Store& store, int rowsPerCommit);
    ~StoreBatch();
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    // Opens a transaction unless one is open. The store's writes then go into it, and its reads see them.
    Status begin();
    // Counts one row written in the open transaction; commits once rowsPerCommit of them wait.
    Status rowWritten();
    // Commits the open transaction, if any. A failed commit rolls it back: its rows are not stored.
    Status commit();

    // Rows counted by rowWritten and committed since.
    qint64 committedRows() const { return m_committed; }

private:
    Store& m_store;
    int m_rowsPerCommit;
    int m_waiting = 0;
    qint64 m_committed = 0;
    bool m_open = false;
};

}  // namespace station
