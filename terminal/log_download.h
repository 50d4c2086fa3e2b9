#pragma once

#include "log_box.h"
#include "operator_prompt.h"
#include "settings.h"
#include "status.h"
#include "terminal_control.h"

#include <QString>

namespace station {

// What one pass over the terminal's stored log achieved.
struct DownloadOutcome {
    int entriesRead = 0;
    int entriesStored = 0;  // new entries, committed
    bool reachedEnd = false;  // the terminal said the log ended; false when the link broke before
    Status storeStatus = Status::ok();  // the first store failure; the loop stops there

    // Only then may the terminal's log be cleared: every entry was read and every new one is in the store.
    bool complete() const { return reachedEnd && storeStatus.isOk(); }
};

// The operator's download of the terminal's stored log (Command11), and the download followed by clearing the
// terminal's log (Command12). An entry is stored unless a row with the same stored form is already in tbvokt,
// rows added earlier in the same download included.
class LogDownload {
public:
    // New rows are committed in batches: a failure keeps what was committed before it, and a batch this large
    // writes most pages of the duplicate index once per batch, not once per thousand rows.
    static constexpr int kCommitBatch = 5000;

    LogDownload(QString stationFolder, const Settings& settings, TerminalControl& terminal, OperatorPrompt& prompt,
                ActivityLog& log);

    // Each returns true when the operator confirmed and the work was done in full.
    bool downloadLog();          // Command11
    bool downloadAndClearLog();  // Command12

    // The download loop alone: one store connection, the scratch table emptied, the log read to its end.
    DownloadOutcome runDownload();

private:
    QString m_folder;
    const Settings& m_settings;
    TerminalControl& m_terminal;
    OperatorPrompt& m_prompt;
    ActivityLog& m_log;
};

}  // namespace station
