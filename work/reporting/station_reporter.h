#pragma once

#include "attendance_upload.h"
#include "clock.h"
#include "settings.h"
#include "station_state.h"
#include "station_state_file.h"
#include "worker_thread.h"

#include <QObject>
#include <QSet>

#include <memory>

namespace station {

class ReportWriter;

// Tells the station folder how the station is (the state file that station-setup status reads): gathers, on the
// window's thread, each terminal's link and the server as the live state has them, the last punch stored, what the
// uploads came to and the rows held back, and hands each new report to a writer beside the window, which writes it at
// most once a second and at least every heartbeat (the write syncs, so it never holds the window). Given an export
// folder, the writer also keeps the station's summary and metrics there (StationExport), on every change and every
// minute.
class StationReporter : public QObject {
    Q_OBJECT

public:
    // A write is a few milliseconds; a disk that hangs is not waited for past this at the stop.
    static constexpr std::chrono::milliseconds kStopWait{1000};

    // `terminals` as the settings name them, in the order of the state's. `clock` stamps the report and paces its
    // writes; it must outlive the reporter. An empty exportFolder: no export.
    StationReporter(const QString& stationFolder, QString version, const LiveState& state,
                    QList<TerminalSetting> terminals, const Clock& clock = Clock::system(),
                    const QString& exportFolder = {}, QObject* parent = nullptr);
    ~StationReporter() override;

    void punchStored();
    void uploadRan(const UploadRunResult& result);
    void uploadProbed(const UploadProbeResult& result);
    // How many punches the capture could not store and the terminal still holds; 0 once a back-fill brought them in.
    void punchesUnstored(qint64 count);
    // The report as it stands, for the window's tooltip and for tests.
    const StationReport& report() const { return m_report; }
    // Writes what is waiting and ends the writer; the state file then tells of a station that has stopped.
    void stop();

signals:
    void reportChanged(const station::StationReport& report);

private:
    void stateChanged(const StationState& state);
    void serviceSeen(const DeliveryPolicy::ServiceView& service);
    void publish();

    const Clock& m_clock;
    QList<TerminalSetting> m_terminals;
    StationReport m_report;
    QSet<qint64> m_heldBack;
    WorkerThread<ReportWriter> m_writer;
};

}  // namespace station

Q_DECLARE_METATYPE(station::StationReport)
