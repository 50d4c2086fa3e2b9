#pragma once

#include "civil_time.h"
#include "downloaded_entries.h"
#include "station_state.h"

#include <QString>

namespace station {

// The service log as an administrator reads it (the journal, under systemd, each line with its priority): the
// station's start and stop, each peer's state when it changes (not every check), and what the operator's work came
// to, with its counts. The activity log's own lines go there too, as they are.
class ServiceNotes {
public:
    // The peers by the names the settings give them.
    ServiceNotes(QString terminalHost, QString serverHost);

    static void started(const QString& version, const QString& folder);
    static void stopped();

    // The live state has changed: a line for each peer whose reach changed, and for the link.
    void stateChanged(const StationState& state);

    static void downloaded(const DownloadOutcome& outcome, bool clearing, bool cleared);
    static void backFilled(const DownloadOutcome& outcome);
    static void rosterReplaced(qsizetype employees);
    static void clockSet(const CivilTime& time);

private:
    QString m_terminalHost;
    QString m_serverHost;
    StationState m_last;
};

}  // namespace station
