#pragma once

#include "attendance_upload.h"
#include "station_state.h"
#include "station_state_file.h"

#include <QObject>
#include <QSet>
#include <QThread>

#include <memory>

namespace station {

class ReportWriter;

// Tells the station folder how the station is (the state file that station-setup status reads): gathers, on the
// window's thread, the link and the server as the live state has them, the last punch stored, what the uploads came
// to and the rows held back, and hands each new report to a writer beside the window, which writes it at most once
// a second and at least every heartbeat (the write syncs, so it never holds the window).
class StationReporter : public QObject {
    Q_OBJECT

public:
    StationReporter(const QString& stationFolder, QString version, const LiveState& state, QObject* parent = nullptr);
    ~StationReporter() override;

    void punchStored();
    void uploadRan(const UploadRunResult& result);
    // The report as it stands, for the window's tooltip and for tests.
    const StationReport& report() const { return m_report; }
    // Writes what is waiting and ends the writer; the state file then tells of a station that has stopped.
    void stop();

signals:
    void reportChanged(const station::StationReport& report);

private:
    void stateChanged(const StationState& state);
    void publish();

    StationReport m_report;
    QSet<qint64> m_heldBack;
    std::unique_ptr<QThread> m_thread;
    ReportWriter* m_writer = nullptr;  // lives on m_thread
};

}  // namespace station

Q_DECLARE_METATYPE(station::StationReport)
