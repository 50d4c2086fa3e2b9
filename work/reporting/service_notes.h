#pragma once

#include "civil_time.h"
#include "downloaded_entries.h"
#include "service_log.h"
#include "station_state.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace station {

// One line of the service log as an administrator reads it (the journal, under systemd, with its priority).
struct ServiceNote {
    LogPriority priority = LogPriority::Info;
    QString source;
    QString line;

    bool operator==(const ServiceNote&) const = default;
};

// What each of the station's events comes to in the service log.
ServiceNote startNote(const QString& version, qint64 pid, const QString& folder);
ServiceNote stopNote();
// A line for each peer whose reach changed (by the peer's name from the settings: the terminals' in their order),
// and for each terminal's link.
QList<ServiceNote> stateNotes(const QStringList& terminalHosts, const QString& serverHost, const StationState& before,
                              const StationState& now);
// The terminal's address goes in the line when given (a station with several).
ServiceNote downloadNote(const DownloadOutcome& outcome, bool clearing, bool cleared, const QString& terminal = {});
ServiceNote backFillNote(const DownloadOutcome& outcome, const QString& terminal = {});
ServiceNote rosterNote(qsizetype employees);
ServiceNote clockNote(const CivilTime& time, const QString& terminal = {});
// The station's own indexes and tables added to a database that lacked them, with how long it took.
ServiceNote storeUpgradeNote(const StoreUpgrade& upgrade);
// The credentials file was replaced while the station runs: taken, or not (`why`, naming the file), the credentials in
// use then kept.
ServiceNote credentialsNote(const QString& userName);
ServiceNote credentialsRefusedNote(const Status& why);

// Writes the notes of a running station: its start and stop, each peer's state when it changes (not every check),
// and what the operator's work came to, with its counts. The activity log's own lines go there too, as they are.
class ServiceNotes {
public:
    // The peers by the names the settings give them.
    ServiceNotes(QStringList terminalHosts, QString serverHost);

    static void write(const ServiceNote& note);

    // The live state has changed.
    void stateChanged(const StationState& state);

private:
    QStringList m_terminalHosts;
    QString m_serverHost;
    StationState m_last;
};

}  // namespace station
