/*
 * Turns what happens in the station into one-line notes with a priority and a source, and hands
 * them to the service log. The builder functions only compose and return notes;
 * ServiceNotes::write() is the one step that puts a note out. For live state, stateChanged()
 * compares the new state with the one kept in m_last, writes a line for each difference and then
 * keeps the new state for the next comparison. Terminals and their names are matched by index, so
 * both lists must be in the same order.
 */
#include "service_notes.h"

#include "status_words.h"
#include "terminal_messages.h"

namespace station {
namespace {

// What the last check found, without the line that says when.
QString finding(const PeerState& peer) {
    // Drops the first line of the note and joins the rest with spaces, so the result fits one log
    // line: "A\nB\nC" gives "B C". A note without a line break is taken whole.
    const qsizetype lineBreak = peer.note.indexOf(u'\n');
    return lineBreak < 0 ? peer.note : peer.note.mid(lineBreak + 1).replace(u'\n', u' ');
}

void addPeerNote(QList<ServiceNote>& notes, const char* peer, const QString& host, const PeerState& before,
                 const PeerState& now) {
    // Only the reach is compared: a new note or time with the same reach writes nothing, which
    // keeps repeated checks out of the log.
    if (now.reach == before.reach) {
        return;
    }
    // Both values go in with one arg() call, so a "%1" inside the host name is not taken for a
    // placeholder.
    const QString name = QStringLiteral("%1 %2").arg(QString::fromLatin1(peer), host);
    switch (now.reach) {
        case Reach::Up:
            notes.append({LogPriority::Info, QStringLiteral("monitor"), name + QStringLiteral(" answers")});
            break;
        case Reach::Down:
            notes.append({LogPriority::Warning, QStringLiteral("monitor"),
                          name + QStringLiteral(" does not answer: ") + finding(now)});
            break;
        // No line for a change to Unknown, but it still counts as the state before: Up, Unknown,
        // Up writes "answers" again at the last step.
        case Reach::Unknown:
            break;
    }
}

// Why a read of the terminal's log broke off, when the terminal said or did something the station stopped for.
QString brokeOff(const DownloadOutcome& outcome) {
    // Empty while the link status is ok, so a download that stopped for another cause ends at "not
    // to the end".
    return outcome.linkStatus ? QString() : QStringLiteral(": ") + describeTerminalStatus(outcome.linkStatus);
}

}  // namespace

ServiceNote startNote(const QString& version, qint64 pid, const QString& folder) {
    return {LogPriority::Info, QStringLiteral("station"),
            QStringLiteral("started, version %1, PID %2, folder %3").arg(version).arg(pid).arg(folder)};
}

ServiceNote stopNote() {
    return {LogPriority::Info, QStringLiteral("station"), QStringLiteral("stopped")};
}

QList<ServiceNote> stateNotes(const QStringList& terminalHosts, const QString& serverHost, const StationState& before,
                              const StationState& now) {
    QList<ServiceNote> notes;
    // A terminal that the state does not hold counts as a default TerminalState, so a list that
    // grew, or a first comparison with an empty one, needs no case of its own.
    const auto terminalOf = [](const StationState& state, int terminal) {
        return terminal < state.terminals.size() ? state.terminals[terminal] : TerminalState{};
    };
    // More terminals than names gives an empty name instead of an index out of range.
    const auto hostOf = [&terminalHosts](int terminal) {
        return terminal < terminalHosts.size() ? terminalHosts[terminal] : QString();
    };
    for (int terminal = 0; terminal < now.terminals.size(); ++terminal) {
        addPeerNote(notes, "terminal", hostOf(terminal), terminalOf(before, terminal).reach,
                    now.terminals[terminal].reach);
    }
    addPeerNote(notes, "server", serverHost, before.server, now.server);
    // The links get a loop of their own, so their lines come after those of all peers. A link can
    // change while the reach stays the same, and the other way round.
    for (int terminal = 0; terminal < now.terminals.size(); ++terminal) {
        const bool up = now.terminals[terminal].linkUp;
        if (up != terminalOf(before, terminal).linkUp) {
            notes.append({up ? LogPriority::Info : LogPriority::Warning, QStringLiteral("terminal"),
                          QStringLiteral("link to %1 %2").arg(hostOf(terminal), up ? u"up" : u"down")});
        }
    }
    return notes;
}

// Example: clearing, 120 read, 118 stored and 2 skipped gives "download and clear: 120 entries
// read, 118 stored, 2 skipped, the terminal not cleared", as a warning.
ServiceNote downloadNote(const DownloadOutcome& outcome, bool clearing, bool cleared, const QString& terminal) {
    QString what = clearing ? QStringLiteral("download and clear") : QStringLiteral("download");
    if (!terminal.isEmpty()) {
        what += QStringLiteral(" of ") + terminal;
    }
    QString line = QStringLiteral("%1: %2 entries read, %3 stored, %4 skipped")
                       .arg(what)
                       .arg(outcome.entriesRead)
                       .arg(outcome.entriesStored)
                       .arg(outcome.entriesSkipped);
    // A cancelled download is reported as such, and the link's reason is then left out.
    if (!outcome.complete()) {
        line += outcome.cancelled ? QStringLiteral(", cancelled before the end")
                                  : QStringLiteral(", not to the end") + brokeOff(outcome);
    }
    // The number cleared is the number read: downloadAndClearLog() clears only after every entry
    // was read and none was skipped.
    if (clearing) {
        line += cleared ? QStringLiteral(", %1 entries cleared from the terminal").arg(outcome.entriesRead)
                        : QStringLiteral(", the terminal not cleared");
    }
    // Info needs every entry stored and, when clearing was asked for, the clearing done as well.
    // Few entries stored is no trouble in itself, since those already in the store are not counted
    // as stored.
    return {outcome.everyEntryStored() && (!clearing || cleared) ? LogPriority::Info : LogPriority::Warning,
            QStringLiteral("operator"), line};
}

// Judged by complete(), not everyEntryStored(): 50 read, 48 stored and 2 skipped at the end of the
// log is Info here, where downloadNote() makes it a warning.
ServiceNote backFillNote(const DownloadOutcome& outcome, const QString& terminal) {
    return {outcome.complete() ? LogPriority::Info : LogPriority::Warning, QStringLiteral("terminal"),
            QStringLiteral("back-fill%1: %2 entries read, %3 stored, %4 skipped%5")
                .arg(terminal.isEmpty() ? QString() : QStringLiteral(" of ") + terminal)
                .arg(outcome.entriesRead)
                .arg(outcome.entriesStored)
                .arg(outcome.entriesSkipped)
                .arg(outcome.complete() ? QString() : QStringLiteral(", not to the end") + brokeOff(outcome))};
}

ServiceNote rosterNote(qsizetype employees) {
    return {LogPriority::Info, QStringLiteral("operator"),
            QStringLiteral("roster replaced: %1 employees").arg(employees)};
}

// The space belongs to the terminal's name, so without one the line reads "terminal clock set to"
// with no double space.
ServiceNote clockNote(const CivilTime& time, const QString& terminal) {
    return {LogPriority::Info, QStringLiteral("operator"),
            QStringLiteral("terminal%1 clock set to %2 %3")
                .arg(terminal.isEmpty() ? QString() : u' ' + terminal, time.paddedDateText(), time.timeText())};
}

// The duration's count is taken as milliseconds and shown in seconds with one decimal: 2345
// becomes "2.3".
ServiceNote storeUpgradeNote(const StoreUpgrade& upgrade) {
    return {LogPriority::Info, QStringLiteral("station"),
            QStringLiteral("database: added %1 to a database of %2 rows that lacked them, in %3 s")
                .arg(upgrade.added.join(QStringLiteral(", ")))
                .arg(upgrade.rows)
                .arg(static_cast<double>(upgrade.took.count()) / 1000.0, 0, 'f', 1)};
}

// Of the credentials, the user name alone goes into the line.
ServiceNote credentialsNote(const QString& userName) {
    return {LogPriority::Info, QStringLiteral("station"),
            QStringLiteral("credentials replaced: user %1, in use from now on; an upload run starts").arg(userName)};
}

ServiceNote credentialsRefusedNote(const Status& why) {
    return {LogPriority::Warning, QStringLiteral("station"),
            QStringLiteral("credentials not replaced: %1; the station keeps the credentials in use")
                .arg(describeStatus(why))};
}

ServiceNotes::ServiceNotes(QStringList terminalHosts, QString serverHost)
    : m_terminalHosts(std::move(terminalHosts)), m_serverHost(std::move(serverHost)) {}

// Static, as it needs no state: ReportWriter calls it without having a ServiceNotes object.
void ServiceNotes::write(const ServiceNote& note) {
    serviceLogLine(note.priority, note.source, note.line);
}

void ServiceNotes::stateChanged(const StationState& state) {
    for (const ServiceNote& note : stateNotes(m_terminalHosts, m_serverHost, m_last, state)) {
        write(note);
    }
    // Kept only after the loop, which still needs the old state, and kept even when no line was
    // written, so the next comparison is with the latest state.
    m_last = state;
}

}  // namespace station
