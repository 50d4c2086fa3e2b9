#pragma once

#include "log_box.h"
#include "operator_prompt.h"
#include "settings.h"
#include "status.h"
#include "terminal_control.h"

#include <QList>
#include <QString>

namespace station {

// What one pass over the terminal's stored log achieved.
struct DownloadOutcome {
    // How many skipped entries the closing message names.
    static constexpr int kNamedSkipped = 3;

    int entriesRead = 0;
    int entriesStored = 0;  // new entries, committed
    // Entries the store cannot hold (a character of the record outside the scramble's range): passed over, so
    // that they stay in the terminal only. The first kNamedSkipped are kept to be named.
    int entriesSkipped = 0;
    QList<AttendanceLogEntry> firstSkipped;
    bool reachedEnd = false;            // the terminal said the log ended; false when the link broke before
    Status storeStatus = Status::ok();  // the first store failure; the loop stops there

    // Every entry was read and every one the store can hold is in it.
    bool complete() const { return reachedEnd && storeStatus.isOk(); }
    // Only then may the terminal's log be cleared: its only copy of a skipped entry would go with it.
    bool everyEntryStored() const { return complete() && entriesSkipped == 0; }
};

// The operator's download of the terminal's stored log (Command11), and the download followed by clearing the
// terminal's log (Command12). An entry is stored unless a row with the same stored form is already in tbvokt,
// rows added earlier in the same download included.
class LogDownload {
public:
    // New rows are committed in batches (StoreBatch): a failure keeps what was committed before it, and the
    // terminal still holds the rest. A terminal's whole log usually fits the first batch; a longer download
    // commits larger batches, up to the last size, so that its time stays in step with its length.
    static constexpr int kCommitBatch = 100000;
    static constexpr int kLargestCommitBatch = 400000;

    LogDownload(QString stationFolder, const Settings& settings, TerminalControl& terminal, OperatorPrompt& prompt,
                ActivityLog& log);

    // Each returns true when the operator confirmed and the work was done in full, every entry stored.
    bool downloadLog();          // Command11
    bool downloadAndClearLog();  // Command12

    // The download loop alone: one store connection, the scratch table emptied, the log read to its end. An
    // entry the store cannot hold is passed over; the others are stored all the same.
    DownloadOutcome runDownload();

private:
    QString m_folder;
    const Settings& m_settings;
    TerminalControl& m_terminal;
    OperatorPrompt& m_prompt;
    ActivityLog& m_log;
};

}  // namespace station
