#pragma once

#include "downloaded_entries.h"
#include "log_access.h"
#include "log_box.h"
#include "operator_prompt.h"
#include "progress_view.h"
#include "settings.h"

#include <QObject>
#include <QString>

#include <memory>

namespace station {

// The operator's download of the terminal's stored log (Command11), and the download followed by clearing the
// terminal's log (Command12). An entry is stored unless a row with the same stored form is already in tbvokt,
// rows added earlier in the same download included.
//
// The work runs beside the window (TerminalLink), and takes the log from a back-fill (LogAccess): the progress view
// shows how far it has come and can cancel it at the next round trip; what it reads is stored as it comes, in short
// transactions of its own (CommitPace). What was read stays stored whichever way the download ends, and the terminal is
// cleared only after a download read to its end with every entry stored.
class LogDownload : public QObject {
    Q_OBJECT

public:
    LogDownload(QString stationFolder, const Settings& settings, LogAccess& access, OperatorPrompt& prompt,
                ProgressView& progress, ActivityLog& log, CommitPace pace = CommitPace::eachChunk(),
                QObject* parent = nullptr);
    ~LogDownload() override;

    // Ask first; on No nothing happens. Asked while a download runs, they do nothing.
    void downloadLog();          // Command11
    void downloadAndClearLog();  // Command12
    bool isRunning() const { return m_step != Step::Idle; }
    // What the last download that ended achieved.
    const DownloadOutcome& lastOutcome() const { return m_lastOutcome; }

signals:
    // The work has ended and the operator has been told. `done`: every entry stored (and, for Command12, the
    // terminal cleared).
    void finished(bool done);
    // A chunk brought rows in: they may go to the server at once, before the download ends.
    void rowsStored();
    // The same end with what it came to: the outcome, whether it was to clear, and whether it cleared.
    void concluded(const station::DownloadOutcome& outcome, bool clearing, bool cleared);

private:
    enum class Step { Idle, Reading, Clearing };

    void start(bool clearing);
    void cancel();
    void takeChunks();
    void onRead(const LogReadResult& result);
    void onCleared(const TerminalStatus& status);
    void conclude(const QString& message, bool done);

    bool m_cleared = false;

    QString m_folder;
    const Settings& m_settings;
    LogAccess& m_access;
    TerminalLink& m_link;
    OperatorPrompt& m_prompt;
    ProgressView& m_progress;
    ActivityLog& m_log;
    Step m_step = Step::Idle;
    bool m_clearing = false;
    std::unique_ptr<LogRead> m_read;  // held from the read's start to the download's end, its clear included
    CommitPace m_pace;
    std::unique_ptr<DownloadedEntries> m_entries;
    DownloadOutcome m_lastOutcome;
};

}  // namespace station
