/*
 * Puts a summary and metrics about the station into a folder of their own. The caller asks isDue()
 * with the report last written to the state file, then calls write(), which makes and checks the
 * folder, looks at the station folder once, and builds both files from that one look and verdict.
 * m_exported, m_lastWrite and m_lastFailed carry the result of a write back to the next isDue().
 */
#include "station_export.h"

#include "folder_file.h"
#include "station_observation.h"
#include "status_words.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace station {
namespace {

// The stamp is taken out before reports are compared; otherwise a report rewritten with nothing
// but a new time would count as a change.
StationReport withoutStamp(StationReport report) {
    report.writtenAt = QDateTime();
    return report;
}

QByteArray summaryText(const StationObservation& seen, const Verdict& verdict) {
    const StatusLimits limits;
    QString text = summaryLine(seen, verdict, limits) + u'\n';
    text += QStringLiteral("exit: %1\n").arg(static_cast<int>(verdict.state));
    text += QStringLiteral("written: %1\n").arg(isoTimeWithOffset(seen.now));
    for (const QString& error : seen.errors) {
        // Works on a copy, as replace() changes the string in place. Line breaks become spaces so
        // that each error stays one line for whoever reads the file by lines; the problems below
        // are treated the same.
        text += QStringLiteral("error: %1\n").arg(QString(error).replace(u'\n', u' '));
    }
    for (const Problem& problem : verdict.problems) {
        text += QStringLiteral("problem: [%1] %2\n")
                    .arg(severityName(problem.severity), QString(problem.text).replace(u'\n', u' '));
    }
    return text.toUtf8();
}

}  // namespace

QString defaultExportFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset or relative value gives an empty path, which ReportWriter takes as no export at
    // all.
    return QDir::isAbsolutePath(runtime) ? QDir(runtime).filePath(QStringLiteral("attendance-station")) : QString();
}

Status exportFolderProblem(const QString& folder) {
    const auto unsafe = [&](const QString& why) {
        return Status::error(QStringLiteral("%1 %2").arg(folder, why), Status::Kind::Unsafe);
    };
    struct stat info {};
    // lstat() looks at the name itself. stat() would follow a link and describe its target, and
    // the check for a link below would never match.
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        return Status::error(
            QStringLiteral("%1 cannot be looked at: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (S_ISLNK(info.st_mode)) {
        return unsafe(QStringLiteral("is a symbolic link"));
    }
    if (!S_ISDIR(info.st_mode)) {
        return unsafe(QStringLiteral("is not a folder"));
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return unsafe(QStringLiteral("belongs to another user (uid %1)").arg(info.st_uid));
    }
    // Mode 0775 is refused, 0750 and 1777 pass: under the sticky bit, others may add files but not
    // rename or remove those they do not own.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return unsafe(QStringLiteral("may be written by others and has no sticky bit: they could replace its files"));
    }
    return Status::ok();
}

StationExport::StationExport(QString stationFolder, QString exportFolder, QString host, QString version,
                             const Clock& clock)
    : m_stationFolder(std::move(stationFolder)),
      m_folder(std::move(exportFolder)),
      m_host(std::move(host)),
      m_version(std::move(version)),
      m_clock(clock) {}

bool StationExport::isDue(const StationReport& written) const {
    // After a failure every call says due, so the caller tries again at its next check instead of
    // waiting out the interval.
    if (m_lastFailed || !m_exported || *m_exported != withoutStamp(written)) {
        return true;
    }
    const qint64 elapsed = m_lastWrite.secsTo(m_clock.now());
    // 59 seconds is not due, 60 is. A negative age means the clock was set back; without that test
    // the export would pause until the clock caught up.
    return elapsed < 0 || elapsed >= kExportRenewSeconds;
}

Status StationExport::write(const StationReport& written, bool stopped) {
    // Recorded before any work, with the failure flag set, so that each early return below leaves
    // the export marked as failed. Only the end of the function clears the flag.
    m_exported = withoutStamp(written);
    m_lastWrite = m_clock.now();
    m_lastFailed = true;
    const QByteArray path = QFile::encodeName(m_folder);
    // Makes the last folder of the path only, so its parent must exist. A name already there is no
    // error here; the check that follows decides whether it will do.
    if (::mkdir(path.constData(), 0750) != 0 && errno != EEXIST) {
        return Status::error(
            QStringLiteral("%1 cannot be made: %2").arg(m_folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (Status problem = exportFolderProblem(m_folder); !problem) {
        return problem;
    }
    // The files' content comes from this look at the station folder; `written` serves only for the
    // comparison in isDue().
    StationLook look = observeStation(m_stationFolder, m_clock, m_host, m_version);
    // At the stop the lock can still be held while this runs, so it is shown as released, which is
    // what a reader will find afterwards.
    if (stopped && look.seen.lock) {
        look.seen.lock->held = false;
    }
    const Verdict verdict = judgeStation(look.seen, StatusLimits{});
    const QDir folder(m_folder);
    // The metrics go first. If one file fails, the loop ends there, and a file replaced before it
    // stays in place.
    for (const auto& [name, bytes] : {std::pair{kExportMetricsFile, prometheusText(look.seen, verdict)},
                                      std::pair{kExportSummaryFile, summaryText(look.seen, verdict)}}) {
        if (Status status = replaceFolderFile(folder.filePath(QString::fromLatin1(name)), bytes, 0640); !status) {
            return Status::error(describeStatus(status), status.kind());
        }
    }
    m_lastFailed = false;
    return Status::ok();
}

}  // namespace station
