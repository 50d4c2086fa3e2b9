/*
 * Turns peer state, link state and upload results into the text the operator sees. Both
 * reachability functions go through one switch on the peer's reach and differ only in the word
 * they hand over for a peer that is down. The functions keep no state, so a result depends on the
 * arguments alone.
 */
#include "indicator_words.h"

#include "text.h"

#include <QStringList>

namespace station {
namespace {

const QString kConnected = QStringLiteral("tersambung");
const QString kError = QStringLiteral("ERROR");

// "ERROR" before the first check, "tersambung" while the peer answers, the peer's own word while it does not.
QString reachabilityWord(const PeerState& peer, const QString& downWord) {
    switch (peer.reach) {
        case Reach::Unknown:
            return kError;
        case Reach::Up:
            return kConnected;
        case Reach::Down:
            break;
    }
    return downWord;
}

}  // namespace

QString terminalReachabilityWord(const PeerState& terminal) {
    // The start-up flag is enough by itself: with startupCheck set, a terminal that is down reads
    // "ping ERROR" whatever its failure was. The choice shows only for Reach::Down; the other two
    // states ignore it.
    const bool pingError = terminal.startupCheck || terminal.failure == PeerState::Failure::NotResolved;
    return reachabilityWord(terminal, pingError ? QStringLiteral("ping ERROR") : kError);
}

QString serverReachabilityWord(const PeerState& server) {
    return reachabilityWord(server, QStringLiteral("error"));
}

QString linkStateWord(bool linkUp) {
    return linkUp ? QStringLiteral("TERSAMBUNG") : kError;
}

bool isConnectedWord(const QString& text) {
    // Upper-casing lets one test accept both the "tersambung" of a reachable peer and the
    // "TERSAMBUNG" of the link.
    return trimSpaces(text).toUpper() == QStringLiteral("TERSAMBUNG");
}

QString uploadNote(const StationReport& report, qint64 pending) {
    QStringList lines;
    // Zero is a known count and gets its line; only a negative count leaves it out.
    if (pending >= 0) {
        lines.append(QStringLiteral("Presensi belum terkirim: %1.").arg(pending));
    }
    const UploadReport& last = report.lastUpload;
    const QString at = last.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    switch (last.outcome) {
        case UploadOutcome::None:
            lines.append(QStringLiteral("Belum ada presensi yang dikirim sejak stasiun mulai."));
            break;
        case UploadOutcome::Accepted:
            lines.append(QStringLiteral("Pengiriman terakhir: diterima server, %1.").arg(at));
            break;
        case UploadOutcome::Refused:
            // Both values go into one arg call, so a "%2" inside the cause is not taken for the
            // time's placeholder.
            lines.append(QStringLiteral("Pengiriman terakhir: DITOLAK server (%1), %2.").arg(last.cause, at));
            break;
        case UploadOutcome::NoReply:
            lines.append(QStringLiteral("Pengiriman terakhir: server tidak menjawab (%1), %2.").arg(last.cause, at));
            break;
    }
    return lines.join(u'\n');
}

}  // namespace station
