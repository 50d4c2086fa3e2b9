#pragma once

#include "clock.h"
#include "station_state_file.h"
#include "status.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace station {

// The station's own summary and metrics, in a folder of their own, for those who may not open the station folder
// (it holds the server password): a monitoring agent reads the summary, node_exporter's textfile collector the
// metrics. They say what station-setup status would say of the station folder at that moment, by the same look and
// judgement, with its default limits.
inline constexpr char kExportMetricsFile[] = "attendance-station.prom";
// The summary line as status prints it first, then "exit: N" (status's exit status), "written: TIME", and each
// problem and error as status prints it.
inline constexpr char kExportSummaryFile[] = "attendance-station.txt";
// Written on every change of the state file, and at least this often.
inline constexpr qint64 kExportRenewSeconds = 60;

// The export folder when none is given: the user's runtime folder's attendance-station; empty when there is none.
QString defaultExportFolder();

// Why files must not be written into the folder: a symbolic link, not a folder, a folder of another user than this
// one or root, or one others may write into without the sticky bit (they could replace the files). Ok when none.
Status exportFolderProblem(const QString& folder);

class StationExport {
public:
    StationExport(QString stationFolder, QString exportFolder, QString host, QString version, const Clock& clock);

    const QString& folder() const { return m_folder; }
    // Whether a write is due for the state as last written: it changed since the last export, or the last export
    // is kExportRenewSeconds old (or failed).
    bool isDue(const StationReport& written) const;
    // Looks at the station folder and writes both files, each replaced atomically (a new file beside it, renamed
    // over the name, never through a link), group-readable. The folder is made when it is missing. With `stopped`,
    // what the folder says once the station has let go of it.
    Status write(const StationReport& written, bool stopped = false);

private:
    QString m_stationFolder;
    QString m_folder;
    QString m_host;
    QString m_version;
    const Clock& m_clock;
    std::optional<StationReport> m_exported;  // as last exported, writtenAt left out
    QDateTime m_lastWrite;
    bool m_lastFailed = false;
};

}  // namespace station
