/*
 * Stands in for a running station as seen through its folder: it takes the folder's lock on
 * construction and writes station reports there under the test's own process id.
 */
#include "reporting_station.h"
#include "status_words.h"

#include <QCoreApplication>

#include <stdexcept>

namespace station::testing {

ReportingStation::ReportingStation(const QString& folder) : m_folder(folder), m_lock(StationLock::tryLock(folder)) {
    if (!m_lock->isLocked()) {
        throw std::runtime_error("cannot take the lock of " + folder.toStdString() + ": " +
                                 describeStatus(m_lock->failure()).toStdString());
    }
}

qint64 ReportingStation::pid() const {
    return QCoreApplication::applicationPid();
}

// All times hang on the one given: with now at 12:00:00 the station started at 11:00:00, reached
// the terminal at 11:00:05 and the server at 11:00:10, saw a punch at 11:58:30 and had an upload
// accepted at 11:59:00.
StationReport ReportingStation::healthyReport(const QDateTime& now) const {
    StationReport report;
    report.version = QStringLiteral("1.0.0");
    report.pid = pid();
    report.started = now.addSecs(-3600);
    report.terminalLink = {Reach::Up, report.started.addSecs(5), QString()};
    report.serverReach = {Reach::Up, report.started.addSecs(10), QString()};
    report.lastPunchAt = now.addSecs(-90);
    report.lastUpload = {UploadOutcome::Accepted, QString(), now.addSecs(-60), report.started.addSecs(15)};
    report.lastAcceptedAt = now.addSecs(-60);
    report.writtenAt = now;
    return report;
}

void ReportingStation::write(const StationReport& report) const {
    if (Status status = writeStationReport(m_folder, report); !status) {
        throw std::runtime_error(describeStatus(status).toStdString());
    }
}

// Only the lock object goes. write() needs just the folder, so reports can still be written
// afterwards.
void ReportingStation::release() {
    m_lock.reset();
}

}  // namespace station::testing
