/*
 * Turns the station's events into lines of the service log, each with a priority and a source
 * word. State changes are found by comparing each new state with the last one kept here, so a
 * state that repeats adds no line. The other notes are written straight from what the caller hands
 * in, with Warning for work that fell short.
 */
#include "service_notes.h"

#include "service_log.h"

#include <QCoreApplication>

namespace station {
namespace {

// What the last check found, without the line that says when.
QString finding(const PeerState& peer) {
    // A note of "10:00\nno reply\nfrom host" gives "no reply from host": the first line is dropped
    // and later breaks become spaces, so the log entry stays on one line. A note without a break
    // is taken whole.
    const qsizetype lineBreak = peer.note.indexOf(u'\n');
    return lineBreak < 0 ? peer.note : peer.note.mid(lineBreak + 1).replace(u'\n', u' ');
}

// A new note with the same reach is not logged. A change to Unknown writes nothing but is still
// remembered by the caller, so Up, Unknown, Up logs "answers" again at the second Up.
void peerChanged(const char* peer, const QString& host, const PeerState& before, const PeerState& now) {
    if (now.reach == before.reach) {
        return;
    }
    const QString name = QStringLiteral("%1 %2").arg(QString::fromLatin1(peer), host);
    switch (now.reach) {
        case Reach::Up:
            serviceLogLine(LogPriority::Info, QStringLiteral("monitor"), name + QStringLiteral(" answers"));
            break;
        case Reach::Down:
            serviceLogLine(LogPriority::Warning, QStringLiteral("monitor"),
                           name + QStringLiteral(" does not answer: ") + finding(now));
            break;
        case Reach::Unknown:
            break;
    }
}

}  // namespace

ServiceNotes::ServiceNotes(QString terminalHost, QString serverHost)
    : m_terminalHost(std::move(terminalHost)), m_serverHost(std::move(serverHost)) {}

// The folder is filled in last, so a percent sign and digit in its path cannot be taken for a
// marker still to be replaced.
void ServiceNotes::started(const QString& version, const QString& folder) {
    serviceLogLine(LogPriority::Info, QStringLiteral("station"),
                   QStringLiteral("started, version %1, PID %2, folder %3")
                       .arg(version)
                       .arg(QCoreApplication::applicationPid())
                       .arg(folder));
}

void ServiceNotes::stopped() {
    serviceLogLine(LogPriority::Info, QStringLiteral("station"), QStringLiteral("stopped"));
}

void ServiceNotes::stateChanged(const StationState& state) {
    peerChanged("terminal", m_terminalHost, m_last.terminal, state.terminal);
    peerChanged("server", m_serverHost, m_last.server, state.server);
    if (state.terminalLinkUp != m_last.terminalLinkUp) {
        serviceLogLine(state.terminalLinkUp ? LogPriority::Info : LogPriority::Warning, QStringLiteral("terminal"),
                       state.terminalLinkUp ? QStringLiteral("link to %1 up").arg(m_terminalHost)
                                            : QStringLiteral("link to %1 down").arg(m_terminalHost));
    }
    // Kept after all the comparisons; set any earlier, the new state would be compared with itself
    // and the change lost.
    m_last = state;
}

// `cleared` counts only when `clearing` is set. A plain download that stored every entry is
// therefore Info even with `cleared` false, while a download and clear also needs the terminal
// cleared. The number told as cleared is that of the entries read, not of those stored.
void ServiceNotes::downloaded(const DownloadOutcome& outcome, bool clearing, bool cleared) {
    QString line = QStringLiteral("%1: %2 entries read, %3 stored, %4 skipped")
                       .arg(clearing ? QStringLiteral("download and clear") : QStringLiteral("download"))
                       .arg(outcome.entriesRead)
                       .arg(outcome.entriesStored)
                       .arg(outcome.entriesSkipped);
    if (!outcome.complete()) {
        line += outcome.cancelled ? QStringLiteral(", cancelled before the end") : QStringLiteral(", not to the end");
    }
    if (clearing) {
        line += cleared ? QStringLiteral(", %1 entries cleared from the terminal").arg(outcome.entriesRead)
                        : QStringLiteral(", the terminal not cleared");
    }
    serviceLogLine(outcome.everyEntryStored() && (!clearing || cleared) ? LogPriority::Info : LogPriority::Warning,
                   QStringLiteral("operator"), line);
}

// The priority rests on complete() alone: skipped entries show in the line's counts but do not by
// themselves make it a Warning, unlike in downloaded(), which asks for every entry stored.
void ServiceNotes::backFilled(const DownloadOutcome& outcome) {
    serviceLogLine(outcome.complete() ? LogPriority::Info : LogPriority::Warning, QStringLiteral("terminal"),
                   QStringLiteral("back-fill: %1 entries read, %2 stored, %3 skipped%4")
                       .arg(outcome.entriesRead)
                       .arg(outcome.entriesStored)
                       .arg(outcome.entriesSkipped)
                       .arg(outcome.complete() ? QString() : QStringLiteral(", not to the end")));
}

void ServiceNotes::rosterReplaced(qsizetype employees) {
    serviceLogLine(LogPriority::Info, QStringLiteral("operator"),
                   QStringLiteral("roster replaced: %1 employees").arg(employees));
}

// Logs the time the caller hands in; the terminal's clock is not read back here.
void ServiceNotes::clockSet(const CivilTime& time) {
    serviceLogLine(LogPriority::Info, QStringLiteral("operator"),
                   QStringLiteral("terminal clock set to %1 %2").arg(time.paddedDateText(), time.timeText()));
}

}  // namespace station
