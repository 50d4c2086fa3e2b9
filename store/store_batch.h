#pragma once

#include "status.h"

#include <QtGlobal>

namespace station {

class Store;

// Many writes to one store grouped into transactions: a failure, a crash or a power cut keeps every earlier commit
// and loses at most the rows of the open transaction. Rows not committed when the batch goes are rolled back, and
// the write-ahead log is folded into the file. The store must outlive the batch.
//
// A transaction commits at rowsPerCommit rows, or, once more than that are committed, at as many rows as are
// committed already, up to mostRowsPerCommit. A commit writes every page its rows changed, and rows spread over an
// index change pages all over it, so with a fixed size each commit would rewrite much of an index that grows with
// every one, and a long run would take time growing with the square of its rows.
class StoreBatch {
public:
    StoreBatch(Store& store, int rowsPerCommit, int mostRowsPerCommit);
    ~StoreBatch();
    StoreBatch(const StoreBatch&) = delete;
    StoreBatch& operator=(const StoreBatch&) = delete;

    // Opens a transaction unless one is open. The store's writes then go into it, and its reads see them.
    Status begin();
    // Counts one row written in the open transaction, and commits when the transaction is full.
    Status rowWritten();
    // Commits the open transaction, if any. A failed commit rolls it back: its rows are not stored.
    Status commit();

    // Rows counted by rowWritten and committed since.
    qint64 committedRows() const { return m_committed; }

private:
    Store& m_store;
    int m_rowsPerCommit;
    int m_mostRowsPerCommit;
    int m_waiting = 0;
    qint64 m_committed = 0;
    bool m_open = false;
};

}  // namespace station
