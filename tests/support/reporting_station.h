#pragma once

#include "station_lock.h"
#include "station_state_file.h"

#include <QString>

#include <optional>

namespace station::testing {

// A stand-in for a running station, for tests of what watches one: it holds the folder's lock in the test's own
// process, as the station holds it, and writes the state file that a station in a chosen state would write.
class ReportingStation {
public:
    // Takes the folder's lock; throws when it cannot.
    explicit ReportingStation(const QString& folder);

    // The PID the lock file names: this process's.
    qint64 pid() const;
    // A station that has run for an hour and is well: connected to the terminal and answered by the server for as
    // long, its last upload accepted a minute ago, nothing held back, written `now`.
    StationReport healthyReport(const QDateTime& now = QDateTime::currentDateTime()) const;
    // Writes the report as the state file; throws when it cannot.
    void write(const StationReport& report) const;
    // Lets go of the lock, as a station that ended.
    void release();

private:
    QString m_folder;
    std::optional<StationLock> m_lock;
};

}  // namespace station::testing
