#pragma once

#include "station_health.h"
#include "station_lock.h"
#include "station_state_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace station {

// station-setup status's judgement of a station: from what its folder says (the lock, the state file, the
// database), with the states and exit statuses of a monitoring plugin.
enum class Severity { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
QString severityName(Severity severity);

struct Problem {
    Severity severity = Severity::Warning;
    QString text;
    QString terminal = {};  // the address of the terminal whose link it is about, with several terminals
};

// How long things may last before they count: a pending punch (counted from when it was stored), and a peer that
// does not answer.
struct StatusLimits {
    qint64 maxPendingAgeSeconds = 3600;               // WARNING beyond it
    std::optional<qint64> criticalPendingAgeSeconds;  // CRITICAL beyond it, when given
    qint64 warnDownSeconds = 60;                      // WARNING beyond it: terminal link, server
    qint64 maxDownSeconds = qint64{15} * 60;          // CRITICAL beyond it: terminal link, server
};

// What was read from the folder. Whatever could not be read is in `errors` (and its part left empty).
struct StationObservation {
    QString folder;
    QDateTime now;
    // What tells this station from the others of a fleet, on every metric: its unit id (skpd.txt; empty when it
    // cannot be read), this machine's host name, and the version of this station-setup (the package's), for when
    // no state file names the version of the station that runs.
    QString unitId;
    QString host;
    QString installedVersion;
    std::optional<LockHolder> lock;
    std::optional<StationReport> report;  // none when there is no state file, or it could not be read
    std::optional<StationHealth> health;
    QList<Problem> folderProblems;  // found while reading the settings and credentials
    QStringList errors;
};

struct Verdict {
    Severity state = Severity::Ok;
    QList<Problem> problems;  // the most severe first
    bool running = false;
    // The state file, when it describes the station that runs now (not stale).
    std::optional<StationReport> liveReport;
    // From when the oldest pending punch was stored to now; none when nothing pending has a stored time.
    std::optional<qint64> oldestPendingAgeSeconds;
};

// UNKNOWN as soon as anything could not be read; otherwise the most severe problem's state:
//   CRITICAL  no station holds the lock; the state file is stale (written too long ago, or by another process);
//             the server refuses uploads, or every connection (a certificate, the TLS handshake); the server or a
//             terminal's link is down longer than maxDown; punches the station could not store; a pending punch
//             older than criticalPendingAge; a setting the station refuses to start with;
//   WARNING   the server or a terminal's link down longer than warnDown; the server not answering the station's
//             own look while nothing is pending; punches the server refuses for themselves; a running station with
//             an empty roster; a pending punch older than maxPendingAge; rows held back; a running station that
//             writes no state file; credentials the station does not use.
Verdict judgeStation(const StationObservation& observation, const StatusLimits& limits);

// "90 s", "12 min", "3 h 5 min", "2 d 4 h".
QString describeAge(qint64 seconds);

// The terminals of the live report whose link is down, the longest down first.
QList<TerminalReport> terminalsDown(const Verdict& verdict);

// The first line, as monitoring plugins write it: "ATTENDANCE OK - 4 pending, oldest 22 s | pending=4 ...". Of the
// terminals whose link is down long enough to tell, it names the longest down, and how many more there are.
QString summaryLine(const StationObservation& observation, const Verdict& verdict, const StatusLimits& limits);

// The textfile of node_exporter's textfile collector: an info series, then one series per figure, every one
// labelled with the unit, the host, the version and the folder; the terminal's link once a terminal, labelled with
// its address too. The version is that of the station whose state
// file the folder holds, else installedVersion. The state file's figures are given while the station that wrote it
// holds the lock, stale or not, beside when it was written and whether it is stale; never for a station that ended.
QByteArray prometheusText(const StationObservation& observation, const Verdict& verdict);

}  // namespace station
