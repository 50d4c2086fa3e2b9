#include "service_notes.h"

#include "status_words.h"
#include "terminal_messages.h"

namespace station {
namespace {

// What the last check found, without the line that says when.
QString finding(const PeerState& peer) {
    const qsizetype lineBreak = peer.note.indexOf(u'\n');
    return lineBreak < 0 ? peer.note : peer.note.mid(lineBreak + 1).replace(u'\n', u' ');
}

void addPeerNote(QList<ServiceNote>& notes, const char* peer, const QString& host, const PeerState& before,
                 const PeerState& now) {
    if (now.reach == before.reach) {
        return;
    }
    const QString name = QStringLiteral("%1 %2").arg(QString::fromLatin1(peer), host);
    switch (now.reach) {
        case Reach::Up:
            notes.append({LogPriority::Info, QStringLiteral("monitor"), name + QStringLiteral(" answers")});
            break;
        case Reach::Down:
            notes.append({LogPriority::Warning, QStringLiteral("monitor"),
                          name + QStringLiteral(" does not answer: ") + finding(now)});
            break;
        case Reach::Unknown:
            break;
    }
}

// Why a read of the terminal's log broke off, when the terminal said or did something the station stopped for.
QString brokeOff(const DownloadOutcome& outcome) {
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

QList<ServiceNote> stateNotes(const QString& terminalHost, const QString& serverHost, const StationState& before,
                              const StationState& now) {
    QList<ServiceNote> notes;
    addPeerNote(notes, "terminal", terminalHost, before.terminal, now.terminal);
    addPeerNote(notes, "server", serverHost, before.server, now.server);
    if (now.terminalLinkUp != before.terminalLinkUp) {
        notes.append({now.terminalLinkUp ? LogPriority::Info : LogPriority::Warning, QStringLiteral("terminal"),
                      QStringLiteral("link to %1 %2").arg(terminalHost, now.terminalLinkUp ? u"up" : u"down")});
    }
    return notes;
}

ServiceNote downloadNote(const DownloadOutcome& outcome, bool clearing, bool cleared) {
    QString line = QStringLiteral("%1: %2 entries read, %3 stored, %4 skipped")
                       .arg(clearing ? QStringLiteral("download and clear") : QStringLiteral("download"))
                       .arg(outcome.entriesRead)
                       .arg(outcome.entriesStored)
                       .arg(outcome.entriesSkipped);
    if (!outcome.complete()) {
        line += outcome.cancelled ? QStringLiteral(", cancelled before the end")
                                  : QStringLiteral(", not to the end") + brokeOff(outcome);
    }
    if (clearing) {
        line += cleared ? QStringLiteral(", %1 entries cleared from the terminal").arg(outcome.entriesRead)
                        : QStringLiteral(", the terminal not cleared");
    }
    return {outcome.everyEntryStored() && (!clearing || cleared) ? LogPriority::Info : LogPriority::Warning,
            QStringLiteral("operator"), line};
}

ServiceNote backFillNote(const DownloadOutcome& outcome) {
    return {outcome.complete() ? LogPriority::Info : LogPriority::Warning, QStringLiteral("terminal"),
            QStringLiteral("back-fill: %1 entries read, %2 stored, %3 skipped%4")
                .arg(outcome.entriesRead)
                .arg(outcome.entriesStored)
                .arg(outcome.entriesSkipped)
                .arg(outcome.complete() ? QString() : QStringLiteral(", not to the end") + brokeOff(outcome))};
}

ServiceNote rosterNote(qsizetype employees) {
    return {LogPriority::Info, QStringLiteral("operator"),
            QStringLiteral("roster replaced: %1 employees").arg(employees)};
}

ServiceNote clockNote(const CivilTime& time) {
    return {LogPriority::Info, QStringLiteral("operator"),
            QStringLiteral("terminal clock set to %1 %2").arg(time.paddedDateText(), time.timeText())};
}

ServiceNote storeUpgradeNote(const StoreUpgrade& upgrade) {
    return {LogPriority::Info, QStringLiteral("station"),
            QStringLiteral("database: added %1 to a database of %2 rows that lacked them, in %3 s")
                .arg(upgrade.added.join(QStringLiteral(", ")))
                .arg(upgrade.rows)
                .arg(static_cast<double>(upgrade.took.count()) / 1000.0, 0, 'f', 1)};
}

ServiceNote credentialsNote(const QString& userName) {
    return {LogPriority::Info, QStringLiteral("station"),
            QStringLiteral("credentials replaced: user %1, in use from now on; an upload run starts").arg(userName)};
}

ServiceNote credentialsRefusedNote(const Status& why) {
    return {LogPriority::Warning, QStringLiteral("station"),
            QStringLiteral("credentials not replaced: %1; the station keeps the credentials in use")
                .arg(describeStatus(why))};
}

ServiceNotes::ServiceNotes(QString terminalHost, QString serverHost)
    : m_terminalHost(std::move(terminalHost)), m_serverHost(std::move(serverHost)) {}

void ServiceNotes::write(const ServiceNote& note) {
    serviceLogLine(note.priority, note.source, note.line);
}

void ServiceNotes::stateChanged(const StationState& state) {
    for (const ServiceNote& note : stateNotes(m_terminalHost, m_serverHost, m_last, state)) {
        write(note);
    }
    m_last = state;
}

}  // namespace station
