#pragma once

#include "downloaded_entries.h"
#include "log_access.h"
#include "log_box.h"
#include "operator_prompt.h"
#include "progress_view.h"
#include "settings.h"
#include "terminal_place.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace station {

// One terminal as the download sees it: where it is, and who reads its log (whose link also clears it).
struct DownloadSite {
    TerminalPlace place;
    LogAccess* access = nullptr;
};

// The operator's download of the terminals' stored logs (Command11), and the download followed by clearing each
// terminal's log (Command12). An entry is stored unless a row with the same stored form is already in tbvokt, rows
// added earlier in the same download included.
//
// The terminals are read in turn, in one progress view that says which one it is at. Each read runs beside the
// window (TerminalLink), and takes that terminal's log from its back-fill (LogAccess): the progress view shows how
// far it has come and can cancel it at the next round trip, which ends the whole download; what it reads is stored
// as it comes, in short transactions of its own (CommitPace). What was read stays stored whichever way the
// download ends, and a terminal is cleared only after its own read went to its end with every entry stored. The
// operator is told once, at the end, what each terminal's download came to; a station with one terminal says it
// as it always did.
class LogDownload : public QObject {
    Q_OBJECT

public:
    // `sites` in the order they are read; one at least.
    LogDownload(QString stationFolder, const Settings& settings, QList<DownloadSite> sites, OperatorPrompt& prompt,
                ProgressView& progress, ActivityLog& log, CommitPace pace = CommitPace::eachChunk(),
                QObject* parent = nullptr);
    // The first terminal of the settings, read through `access`.
    LogDownload(QString stationFolder, const Settings& settings, LogAccess& access, OperatorPrompt& prompt,
                ProgressView& progress, ActivityLog& log, CommitPace pace = CommitPace::eachChunk(),
                QObject* parent = nullptr);
    ~LogDownload() override;

    // Ask first; on No nothing happens. Asked while a download runs, they do nothing.
    void downloadLog();          // Command11
    void downloadAndClearLog();  // Command12
    bool isRunning() const { return m_step != Step::Idle; }
    // What the last download that ended achieved: on the last terminal it came to, and on each, in order (a
    // terminal it did not come to, after a cancel, has none).
    const DownloadOutcome& lastOutcome() const { return m_lastOutcome; }
    const QList<DownloadOutcome>& lastOutcomes() const { return m_lastOutcomes; }

signals:
    // The work has ended and the operator has been told. `done`: every entry of every terminal stored (and, for
    // Command12, every terminal cleared).
    void finished(bool done);
    // A chunk brought rows in: they may go to the server at once, before the download ends.
    void rowsStored();
    // One terminal's download has ended (its place in the sites' list), with what it came to: the outcome, whether
    // it was to clear, and whether it cleared.
    void concluded(int terminal, const station::DownloadOutcome& outcome, bool clearing, bool cleared);

private:
    enum class Step { Idle, Reading, Clearing };
    // What one terminal's download came to.
    struct SiteEnd {
        DownloadOutcome outcome;
        bool clearAsked = false;
        TerminalStatus clearStatus = TerminalStatus::ok();
    };

    void start(bool clearing);
    bool openEntries(bool clearScratch);
    void readSite(int site);
    void cancel();
    void takeChunks();
    void onRead(const LogReadResult& result);
    void onCleared(int site, const TerminalStatus& status);
    void siteDone(const SiteEnd& end);
    void conclude();
    TerminalLink& link(int site) const { return m_sites[site].access->link(); }
    // " Pintu Utara (10.0.0.5), 1 dari 3" with several terminals, nothing with one.
    QString whichTerminal(int site) const;
    // The operator's words name the terminals: the station has several.
    bool named() const { return m_sites.size() > 1 || m_sites.first().place.named; }
    QString siteMessage(const SiteEnd& end) const;
    bool stopping() const;

    QString m_folder;
    const Settings& m_settings;
    QList<DownloadSite> m_sites;
    OperatorPrompt& m_prompt;
    ProgressView& m_progress;
    ActivityLog& m_log;
    Step m_step = Step::Idle;
    bool m_cancelPressed = false;  // the operator's Batal, during this download
    bool m_clearing = false;
    bool m_showing = false;           // the progress view is up
    int m_site = 0;                   // the terminal being read or cleared
    std::unique_ptr<LogRead> m_read;  // held from the read's start to the terminal's end, its clear included
    CommitPace m_pace;
    std::unique_ptr<DownloadedEntries> m_entries;
    QList<SiteEnd> m_ends;  // of the download under way, one a terminal done
    DownloadOutcome m_lastOutcome;
    QList<DownloadOutcome> m_lastOutcomes;
};

}  // namespace station
