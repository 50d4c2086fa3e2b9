/*
 * Turns one observation of a station folder into a verdict, and words it as a status line with
 * performance data or as Prometheus metrics. judgeStation comes first: it gathers problems from
 * the lock, the state file, the database's health and the folder, and sorts them by severity. It
 * keeps the state file's report in the verdict only when that report speaks for the running
 * station now, and terminalsDown and the renderers go by that. Both renderers take the verdict
 * together with the observation it was made from, so the two must belong together. Nothing is kept
 * between calls.
 */
#include "station_verdict.h"

#include <algorithm>
#include <utility>

namespace station {
namespace {

// To the second, with its offset from UTC.
QString shownTime(const QDateTime& time) {
    // Qt's ISO format writes no offset for a plain local time; converted to a fixed offset, the
    // same moment ends in one, such as +07:00.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

// Since when a peer has been in its state; a state held from the start counts from the start.
QDateTime sinceOrStart(const PeerReport& peer, const StationReport& report) {
    return peer.since.isValid() ? peer.since : report.started;
}

// A note that is empty or only blanks adds nothing, so no line ends in a bare colon.
QString withNote(const QString& text, const QString& note) {
    return note.trimmed().isEmpty() ? text : QStringLiteral("%1: %2").arg(text, note.trimmed());
}

// A peer down for that long: CRITICAL past maxDown, a WARNING past warnDown, else nothing yet.
std::optional<Severity> downSeverity(const QDateTime& since, const QDateTime& now, const StatusLimits& limits) {
    // An invalid time means there is no outage to judge; judgeReport passes one on purpose when
    // the server is not down.
    if (!since.isValid()) {
        return std::nullopt;
    }
    const qint64 seconds = since.secsTo(now);
    // Both limits must be exceeded, not just reached: with a maxDown of 600, 600 seconds is not
    // yet CRITICAL and 601 is. The higher severity is tested first, since a long outage passes
    // both.
    if (seconds > limits.maxDownSeconds) {
        return Severity::Critical;
    }
    if (seconds > limits.warnDownSeconds) {
        return Severity::Warning;
    }
    return std::nullopt;
}

QString terminalLabel(const TerminalReport& terminal) {
    return terminal.name.isEmpty() ? terminal.address : QStringLiteral("%1 (%2)").arg(terminal.address, terminal.name);
}

// The terminals whose link is not up, the one down the longest first (one down from the start before all).
QList<TerminalReport> downLongestFirst(const QList<TerminalReport>& terminals) {
    QList<TerminalReport> down;
    for (const TerminalReport& terminal : terminals) {
        // Whatever is not Up counts here, not only Down.
        if (terminal.link.state != Reach::Up) {
            down.append(terminal);
        }
    }
    // An invalid time sorts before a valid one, and two invalid ones compare equal, which keeps
    // this the strict ordering that the sort requires. Terminals that tie stay in the order of the
    // report.
    std::stable_sort(down.begin(), down.end(), [](const TerminalReport& a, const TerminalReport& b) {
        return !a.link.since.isValid() ? b.link.since.isValid() : b.link.since.isValid() && a.link.since < b.link.since;
    });
    return down;
}

// Adds the problems that a current report tells of. judgeStation calls it only for a report that
// is the running station's and not stale, since each age here is measured up to now.
void judgeReport(const StationReport& report, const QDateTime& now, const StatusLimits& limits,
                 QList<Problem>& problems) {
    const QList<TerminalReport> terminals = reportedTerminals(report);
    // The order matters beyond this loop: the sort in judgeStation is stable, so among terminals
    // of equal severity the one down the longest still comes first when summaryLine picks one.
    for (const TerminalReport& terminal : downLongestFirst(terminals)) {
        const QDateTime since = sinceOrStart(terminal.link, report);
        const std::optional<Severity> severity = downSeverity(since, now, limits);
        if (!severity) {
            continue;
        }
        const QString age = describeAge(since.secsTo(now));
        // A lone terminal's problem carries no address, so summaryLine prints it like any other.
        // With several, the address marks the problem as a terminal's, and summaryLine folds those
        // into one.
        if (terminals.size() == 1) {
            problems.append({*severity, withNote(QStringLiteral("the terminal link has been down for %1 (since %2)")
                                                     .arg(age, shownTime(since)),
                                                 terminal.link.note)});
        } else {
            problems.append({*severity,
                             withNote(QStringLiteral("the link to terminal %1 has been down for %2 (since %3)")
                                          .arg(terminalLabel(terminal), age, shownTime(since)),
                                      terminal.link.note),
                             terminal.address});
        }
    }
    const UploadReport& upload = report.lastUpload;
    // A refusal is CRITICAL at once, with no waiting time, as the server did answer. Its start
    // falls back to the time of the last upload, and to "?" when neither is known.
    if (upload.outcome == UploadOutcome::Refused) {
        const QDateTime since = upload.since.isValid() ? upload.since : upload.at;
        problems.append(
            {Severity::Critical, withNote(QStringLiteral("the server refuses the uploads (since %1)")
                                              .arg(since.isValid() ? shownTime(since) : QStringLiteral("?")),
                                          upload.cause)});
    }
    // Not answering: the reachability check fails, or uploads get no reply while the check may still pass. The
    // longer silence of the two is told.
    const QDateTime serverDownSince =
        report.serverReach.state == Reach::Down ? sinceOrStart(report.serverReach, report) : QDateTime();
    const QDateTime noReplySince =
        upload.outcome == UploadOutcome::NoReply ? (upload.since.isValid() ? upload.since : upload.at) : QDateTime();
    // Both silences are measured against the same limits; the one that does not apply has an
    // invalid start and gets no severity.
    const std::optional<Severity> serverDown = downSeverity(serverDownSince, now, limits);
    const std::optional<Severity> noReply = downSeverity(noReplySince, now, limits);
    // The station's own connections to the service, looked at once a minute while nothing is pending: a service
    // that died is told at once, though no punch waits for it. While uploads go, their outcome tells.
    const PeerReport& service = report.serverService;
    // A refused connection is an answer too, so it is CRITICAL however short it has lasted.
    if (report.serviceRefuses) {
        problems.append({Severity::Critical,
                         withNote(QStringLiteral("the server refuses every connection of the "
                                                 "station (since %1)")
                                      .arg(service.since.isValid() ? shownTime(service.since) : QStringLiteral("?")),
                                  service.note)});
    } else if (service.state == Reach::Down && upload.outcome != UploadOutcome::NoReply && !serverDown) {
        const QDateTime since = sinceOrStart(service, report);
        // Never less than a WARNING, even before the limits are passed: with a warnDown of 300, a
        // service down for 90 seconds gets no severity from downSeverity and is still told. The
        // branch is skipped when the uploads get no reply or the failed check is already due to be
        // told, so one outage does not show twice.
        problems.append(
            {downSeverity(since, now, limits) == Severity::Critical ? Severity::Critical : Severity::Warning,
             withNote(QStringLiteral("the server has not been answering since %1 (for %2; the station "
                                     "looks once a minute while nothing is pending)")
                          .arg(shownTime(since), describeAge(since.secsTo(now))),
                      service.note)});
    }
    // At most one of the two is added: the more severe, and the failed check when they are equal.
    // With the check at WARNING and the uploads at CRITICAL, the uploads are told.
    if (serverDown && (!noReply || *serverDown >= *noReply)) {
        problems.append(
            {*serverDown, withNote(QStringLiteral("the server has not answered for %1 (since %2)")
                                       .arg(describeAge(serverDownSince.secsTo(now)), shownTime(serverDownSince)),
                                   report.serverReach.note)});
    } else if (noReply) {
        problems.append(
            {*noReply, withNote(QStringLiteral("the uploads have had no reply from the server for %1 (since %2)")
                                    .arg(describeAge(noReplySince.secsTo(now)), shownTime(noReplySince)),
                                upload.cause)});
    }
    if (report.refusedRowCount > 0) {
        QStringList named;
        // At most five rows are named, to keep the line short; first() needs a count within the
        // list, hence the min.
        for (const RefusedRowReport& row :
             report.refusedRows.first(std::min<qsizetype>(report.refusedRows.size(), 5))) {
            named.append(QStringLiteral("enroll number %1 of %2 %3, %4 since %5: %6")
                             .arg(row.enrollNumber, row.date, row.time,
                                  row.refusals == 1 ? QStringLiteral("1 refusal")
                                                    : QStringLiteral("%1 refusals").arg(row.refusals),
                                  row.since.isValid() ? shownTime(row.since) : QStringLiteral("?"), row.words));
        }
        // The rest is taken from the full count, not from the list, so rows the list leaves out
        // are counted too: with 8 refused and 5 named it says "and 3 more".
        if (report.refusedRowCount > named.size()) {
            named.append(QStringLiteral("and %1 more").arg(report.refusedRowCount - named.size()));
        }
        problems.append(
            {Severity::Warning,
             withNote(report.refusedRowCount == 1
                          ? QStringLiteral("the server refuses 1 punch; it stays pending and is tried less often")
                          : QStringLiteral("the server refuses %1 punches; they stay pending and are tried less often")
                                .arg(report.refusedRowCount),
                      named.join(QStringLiteral("; ")))});
    }
    // CRITICAL from the first punch, whatever its age, because the station has no copy of it.
    if (report.unstoredPunches > 0) {
        problems.append(
            {Severity::Critical,
             QStringLiteral("%1 punch(es) could not be stored (since %2): only the terminal holds them until the "
                            "station stores again and brings them in by itself")
                 .arg(report.unstoredPunches)
                 .arg(report.unstoredSince.isValid() ? shownTime(report.unstoredSince) : QStringLiteral("?"))});
    }
    // Only a WARNING: the rows are still stored, but waiting alone will not send them.
    if (report.heldBackRows > 0) {
        problems.append(
            {Severity::Warning,
             withNote(report.heldBackRows == 1
                          ? QStringLiteral("1 pending row is held back: the station never sends it as it is")
                          : QStringLiteral("%1 pending rows are held back: the station never sends them as they are")
                                .arg(report.heldBackRows),
                      report.heldBackWhy)});
    }
}

QString escapeLabel(const QString& text) {
    QString escaped = text;
    // The backslash must go first. Done last, it would double the backslashes just added before
    // quotes and line breaks, and a quote in a folder name would then end the label early.
    escaped.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'"', QStringLiteral("\\\""))
        .replace(u'\n', QStringLiteral("\\n"));
    return escaped;
}

}  // namespace

QString severityName(Severity severity) {
    switch (severity) {
        case Severity::Ok:
            return QStringLiteral("OK");
        case Severity::Warning:
            return QStringLiteral("WARNING");
        case Severity::Critical:
            return QStringLiteral("CRITICAL");
        case Severity::Unknown:
            // Unknown shares the return below the switch, which also serves a value outside the
            // enumeration.
            break;
    }
    return QStringLiteral("UNKNOWN");
}

QString describeAge(qint64 seconds) {
    // A time ahead of the clock gives a negative age, which is shown as 0 s.
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    if (seconds < 3600) {
        // Parts are cut off, not rounded: 119 seconds is "1 min".
        return QStringLiteral("%1 min").arg(seconds / 60);
    }
    if (seconds < 86400) {
        // 5000 seconds is 1 hour with 1400 left over, which makes "1 h 23 min".
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    }
    // 100000 seconds is 1 day with 13600 left over, which makes "1 d 3 h".
    return QStringLiteral("%1 d %2 h").arg(seconds / 86400).arg(seconds % 86400 / 3600);
}

Verdict judgeStation(const StationObservation& observation, const StatusLimits& limits) {
    Verdict verdict;
    const QDateTime& now = observation.now;
    QList<Problem>& problems = verdict.problems;
    // False as well when the lock could not be looked at. The branches below therefore ask for the
    // lock itself before they say that no station runs.
    verdict.running = observation.lock && observation.lock->held;

    if (observation.lock && !observation.lock->held) {
        QString text = QStringLiteral("no station is running on the folder (nothing holds %1)")
                           .arg(QString::fromLatin1(kStationLockFile));
        if (observation.report) {
            text += QStringLiteral("; it last wrote its state at %1").arg(shownTime(observation.report->writtenAt));
        }
        problems.append({Severity::Critical, text});
    } else if (verdict.running && !observation.report && observation.errors.isEmpty()) {
        // Told only when nothing failed to be read: with errors present the report may be missing
        // because its file could not be read, and the errors already say so.
        problems.append({Severity::Warning,
                         QStringLiteral("the station writes no %1, so its terminal link and its uploads cannot be "
                                        "judged (a station older than this station-setup?)")
                             .arg(QString::fromLatin1(kStationStateFile))});
    } else if (verdict.running && observation.report) {
        const StationReport& report = *observation.report;
        const qint64 holder = observation.lock->pid;
        // A holder of 0 or less means that the PID of the lock's owner is not known, so the file
        // cannot be matched to it and only its age is judged.
        if (holder > 0 && report.pid != holder) {
            problems.append({Severity::Critical, QStringLiteral("%1 is from PID %2, not from the running station "
                                                                "(PID %3), which has not written it")
                                                     .arg(QString::fromLatin1(kStationStateFile))
                                                     .arg(report.pid)
                                                     .arg(holder)});
        } else if (isStationReportStale(report, now, holder) && report.writtenAt.secsTo(now) < 0) {
            // This case comes before the plain stale one because the age would be negative there
            // and describeAge would show 0 s. The span is taken the other way round, from now to
            // the stamp.
            problems.append(
                {Severity::Critical, QStringLiteral("%1 is stamped %2 ahead of this machine's clock (at "
                                                    "%3): it cannot say how the station is now")
                                         .arg(QString::fromLatin1(kStationStateFile),
                                              describeAge(now.secsTo(report.writtenAt)), shownTime(report.writtenAt))});
        } else if (isStationReportStale(report, now, holder)) {
            problems.append(
                {Severity::Critical, QStringLiteral("the station (PID %1) has not renewed %2 for %3 "
                                                    "(last at %4): it may hang")
                                         .arg(report.pid)
                                         .arg(QString::fromLatin1(kStationStateFile),
                                              describeAge(report.writtenAt.secsTo(now)), shownTime(report.writtenAt))});
        } else {
            // The only place where liveReport is set. Without it terminalsDown is empty, the
            // status line has no held_back figure and the state_stale metric is 1.
            verdict.liveReport = report;
            judgeReport(report, now, limits, problems);
        }
    }

    // Punches still go up without names, but whoever reads the log or the server's records cannot tell who punched.
    if (verdict.running && observation.health && observation.health->rosterSize == 0) {
        problems.append({Severity::Warning, QStringLiteral("the roster is empty: the station shows every punch without "
                                                           "a name (load it with \"Perbaharui Data Pegawai\" or "
                                                           "station-setup roster)")});
    }
    if (observation.health && observation.health->oldestPending) {
        // The waiting punch is judged whether or not a station runs, as it comes from the database
        // and not from the state file.
        const PunchSummary& oldest = *observation.health->oldestPending;
        const qint64 age = std::max<qint64>(0, oldest.storedAt.secsTo(now));
        // Set even when no limit is passed, since both renderers show the age.
        verdict.oldestPendingAgeSeconds = age;
        // The critical limit is optional, and without one a long wait stays a WARNING. It is
        // tested apart from the other limit, so it also works when set lower. The text names the
        // limit that decided the severity.
        const bool critical = limits.criticalPendingAgeSeconds && age > *limits.criticalPendingAgeSeconds;
        if (critical || age > limits.maxPendingAgeSeconds) {
            problems.append(
                {critical ? Severity::Critical : Severity::Warning,
                 QStringLiteral("a punch has waited %1 for the server, more than %2 (stored %3; enroll number %4, "
                                "stamped %5 by the terminal)")
                     .arg(describeAge(age),
                          describeAge(critical ? *limits.criticalPendingAgeSeconds : limits.maxPendingAgeSeconds),
                          shownTime(oldest.storedAt), oldest.enrollNumber,
                          oldest.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))});
        }
    }
    // Added before the sort, so a CRITICAL of the folder can still lead the list.
    problems.append(observation.folderProblems);

    // Worst first, which relies on the severities being declared in rising order. Stability keeps
    // problems of one severity in the order they were found.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const Problem& a, const Problem& b) { return a.severity > b.severity; });
    // Any error makes the state Unknown, even beside a CRITICAL problem, because the look was
    // incomplete. The problems stay in the list and are still told.
    verdict.state = !observation.errors.isEmpty() ? Severity::Unknown
                    : problems.isEmpty()          ? Severity::Ok
                                                  : problems.first().severity;
    return verdict;
}

QList<TerminalReport> terminalsDown(const Verdict& verdict) {
    // No limits apply here: a terminal whose link dropped a moment ago is listed, though
    // judgeStation may have raised no problem for it yet.
    return verdict.liveReport ? downLongestFirst(reportedTerminals(*verdict.liveReport)) : QList<TerminalReport>{};
}

QString summaryLine(const StationObservation& observation, const Verdict& verdict, const StatusLimits& limits) {
    // What could not be read is said first, ahead of the problems, as it explains an UNKNOWN
    // state.
    QStringList said = observation.errors;
    // Counts the terminals that have a problem, not those that are down: one still within the
    // limits is left out of "more".
    const qsizetype terminalProblems = std::count_if(verdict.problems.begin(), verdict.problems.end(),
                                                     [](const Problem& p) { return !p.terminal.isEmpty(); });
    bool terminalSaid = false;
    for (const Problem& problem : verdict.problems) {
        if (problem.terminal.isEmpty()) {
            said.append(problem.text);
        } else if (!std::exchange(terminalSaid, true)) {
            // The most severe of them, down the longest among those: the rest are counted.
            const qsizetype more = terminalProblems - 1;
            // With three terminal problems the first is told in full, followed by "(and 2 more
            // terminals with their link down)".
            said.append(more == 0 ? problem.text
                        : more == 1
                            ? problem.text + QStringLiteral(" (and 1 more terminal with its link down)")
                            : problem.text + QStringLiteral(" (and %1 more terminals with their link down)").arg(more));
        }
    }
    QStringList perf;
    if (observation.health) {
        const StationHealth& health = *observation.health;
        QString pending = QStringLiteral("%1 pending").arg(health.pendingRows);
        if (verdict.oldestPendingAgeSeconds) {
            pending += QStringLiteral(", oldest %1").arg(describeAge(*verdict.oldestPendingAgeSeconds));
        }
        said.append(pending);
        // Each figure is its value, then the warning limit, the critical limit and the minimum,
        // split by semicolons; an empty place means no limit. A wait of 95 seconds with a limit of
        // 3600 and no critical one reads "oldest_pending_age=95s;3600;;0".
        perf << QStringLiteral("pending=%1;;;0").arg(health.pendingRows)
             << QStringLiteral("oldest_pending_age=%1s;%2;%3;0")
                    .arg(verdict.oldestPendingAgeSeconds.value_or(0))
                    .arg(limits.maxPendingAgeSeconds)
                    .arg(limits.criticalPendingAgeSeconds ? QString::number(*limits.criticalPendingAgeSeconds)
                                                          : QString())
             << QStringLiteral("punches_today=%1;;;0").arg(health.punchesToday)
             << QStringLiteral("roster=%1;;;0").arg(health.rosterSize);
    }
    if (verdict.liveReport) {
        perf << QStringLiteral("held_back=%1;;;0").arg(verdict.liveReport->heldBackRows);
    }
    QString line =
        QStringLiteral("ATTENDANCE %1 - %2").arg(severityName(verdict.state), said.join(QStringLiteral("; ")));
    // Must run before the performance data is added, or it would also replace the one "|" that
    // belongs there. Line breaks go too, as the status has to stay on one line.
    line.replace(u'|', u'/').replace(u'\n', u' ');  // a "|" would start the performance data
    if (!perf.isEmpty()) {
        line += QStringLiteral(" | ") + perf.join(u' ');
    }
    return line;
}

QByteArray prometheusText(const StationObservation& observation, const Verdict& verdict) {
    const std::optional<StationReport>& report = observation.report;
    // The report names the version that wrote it, which may differ from the installed one; the
    // installed one stands in when there is no report.
    const QString version = report ? report->version : observation.installedVersion;
    // The four values go in with a single call, so a "%1" inside a folder name is not taken for a
    // placeholder.
    const QString labels = QStringLiteral("{unit=\"%1\",host=\"%2\",version=\"%3\",folder=\"%4\"}")
                               .arg(escapeLabel(observation.unitId), escapeLabel(observation.host),
                                    escapeLabel(version), escapeLabel(observation.folder));
    QString text;
    const auto header = [&](const char* type, const char* name, const char* help) {
        text += QStringLiteral("# HELP attendance_station_%1 %2\n# TYPE attendance_station_%1 %3\n")
                    .arg(QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(type));
    };
    const auto sample = [&](const char* name, const QString& sampleLabels, double value) {
        // Fifteen digits keep whole seconds exact: a time such as 1700000000 would come out as
        // 1.7e+09 with the default six.
        text += QStringLiteral("attendance_station_%1%2 %3\n")
                    .arg(QString::fromLatin1(name), sampleLabels, QString::number(value, 'g', 15));
    };
    // Writes the header and its one sample together. terminal_link_up calls the two apart, because
    // one header there serves several samples.
    const auto series = [&](const char* type, const char* name, const char* help, double value) {
        header(type, name, help);
        sample(name, labels, value);
    };
    const auto gauge = [&](const char* name, const char* help, double value) { series("gauge", name, help, value); };
    const auto timestamp = [&](const char* name, const char* help, const QDateTime& time) {
        // A time that is not known leaves its metric out altogether, header included, rather than
        // showing a false moment.
        if (time.isValid()) {
            gauge(name, help, static_cast<double>(time.toSecsSinceEpoch()));
        }
    };
    // The value is a constant 1; the labels carry the information.
    gauge("info", "The station's unit id, host and version, in its labels.", 1);
    // The number is the enumeration's own, so the order of the severities is part of what readers
    // of the metric see.
    gauge("status", "The state station-setup status exits with: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.",
          static_cast<int>(verdict.state));
    // When the lock could not be looked at the metric is missing, which differs from a 0 for no
    // station.
    if (observation.lock) {
        gauge("running", "Whether a station holds the folder's lock.", verdict.running ? 1 : 0);
    }
    if (observation.health) {
        const StationHealth& health = *observation.health;
        gauge("pending_rows", "Punches stored and not yet accepted by the server.",
              static_cast<double>(health.pendingRows));
        // Shows 0 when nothing is pending.
        gauge("oldest_pending_age_seconds", "How long the oldest pending punch has waited since it was stored.",
              static_cast<double>(verdict.oldestPendingAgeSeconds.value_or(0)));
        gauge("punches_today", "Punches of today's date in the database.", static_cast<double>(health.punchesToday));
        gauge("roster_employees", "Employees in the station's roster.", static_cast<double>(health.rosterSize));
        series("counter", "punches_stored_total", "Punches in the database, pending or accepted.",
               static_cast<double>(health.storedRows));
        series("counter", "uploads_accepted_total", "Punches in the database the server has accepted.",
               static_cast<double>(health.acceptedRows()));
        timestamp("last_punch_timestamp_seconds",
                  "When the station last stored a punch (live, or from the terminal's log), by its own clock.",
                  health.lastStoredAt);
    }
    // A station that hangs keeps its lock and stops renewing its file: its last word is given with when it was
    // said. A file of another process, or of a station that ended, says nothing of the one on the folder now.
    const qint64 holder = observation.lock ? observation.lock->pid : 0;
    if (verdict.running && report) {
        gauge("state_stale",
              "Whether the state file is stale: not renewed for 2 minutes, or not the running "
              "station's (it hangs, or has not written it yet).",
              verdict.liveReport ? 0 : 1);
    }
    // Looser than liveReport: a stale report is still given when its PID is the lock owner's, with
    // state_stale at 1 beside it. With an unknown owner the report is taken as the station's.
    if (verdict.running && report && (holder <= 0 || report->pid == holder)) {
        header("gauge", "terminal_link_up",
               "Whether the station is connected to the terminal, one series a terminal by its address.");
        for (const TerminalReport& terminal : reportedTerminals(*report)) {
            // A terminal without an address (a state file from before the list) goes without the label, which is
            // what an empty one means.
            QString terminalLabels = labels;
            if (!terminal.address.isEmpty()) {
                terminalLabels.insert(terminalLabels.size() - 1,
                                      QStringLiteral(",terminal=\"%1\"").arg(escapeLabel(terminal.address)));
            }
            sample("terminal_link_up", terminalLabels, terminal.link.state == Reach::Up ? 1 : 0);
        }
        // The check must be known to succeed, while the other two need only not have failed: a
        // service not looked at yet does not pull this to 0, but a check without a result does.
        gauge("server_answering", "Whether the server answers its checks, the uploads and the station's connections.",
              report->serverReach.state == Reach::Up && report->lastUpload.outcome != UploadOutcome::NoReply &&
                      report->serverService.state != Reach::Down
                  ? 1
                  : 0);
        gauge("uploads_refused", "Whether the server refused the last upload.",
              report->lastUpload.outcome == UploadOutcome::Refused ? 1 : 0);
        gauge("held_back_rows", "Pending rows the station never sends as they are.",
              static_cast<double>(report->heldBackRows));
        gauge("refused_rows", "Pending punches the server refuses for themselves; tried again less often.",
              static_cast<double>(report->refusedRowCount));
        gauge("unstored_punches", "Punches the station could not store, held by the terminal alone for now.",
              static_cast<double>(report->unstoredPunches));
        // Left out until the first punch is accepted after a start, as the time is not valid
        // before that.
        timestamp("last_accepted_upload_timestamp_seconds",
                  "When the server last accepted a punch, since the station started.", report->lastAcceptedAt);
        timestamp("state_written_timestamp_seconds", "When the station last wrote its state file.", report->writtenAt);
    }
    return text.toUtf8();
}

}  // namespace station
