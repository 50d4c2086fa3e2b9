#pragma once

#include "downloaded_entries.h"
#include "log_access.h"
#include "log_box.h"
#include "settings.h"
#include "terminal_place.h"

#include <QObject>
#include <QString>

#include <memory>

namespace station {

// Brings in by itself what a terminal holds and the station does not: the punches made while the link was down
// or the station was off. After the station's first connect, and after every reconnect that follows a lost link,
// the terminal's log is read beside the window and every entry not yet stored goes in, by the operator's download's
// own duplicate rule, without clearing anything. One line tells how many came in; nothing is said when none was
// new. Live punches keep their own rule: the read takes a snapshot, so a punch that arrives live while it runs is
// not in it, and one that arrived before it is stored before the first chunk is. It reads when the log's owner lets
// it (LogAccess): never across the operator's download, which stores everything it would have.
class BackFill : public QObject {
    Q_OBJECT

public:
    // The terminal whose log `access` reads, named in the line when the station has several.
    BackFill(QString stationFolder, const Settings& settings, LogAccess& access, ActivityLog& log, TerminalPlace place,
             QObject* parent = nullptr);
    BackFill(QString stationFolder, const Settings& settings, LogAccess& access, ActivityLog& log,
             QObject* parent = nullptr);
    ~BackFill() override;

    // The link has come up. A back-fill already under way is followed by a fresh one once it ends; while the
    // operator's download runs, none is needed.
    void onLinkUp();
    bool isRunning() const { return m_read != nullptr; }

signals:
    // A chunk brought rows in: they may go to the server at once, before the read ends.
    void rowsStored();
    // A back-fill has ended, with what it read and stored.
    void finished(const station::DownloadOutcome& outcome);

private:
    void start();
    void takeChunks();
    void onFinished(const LogReadResult& result);

    QString m_folder;
    const Settings& m_settings;
    LogAccess& m_access;
    ActivityLog& m_log;
    TerminalPlace m_place;
    std::unique_ptr<LogRead> m_read;  // the read under way
    std::unique_ptr<DownloadedEntries> m_entries;
};

}  // namespace station
