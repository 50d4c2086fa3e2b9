/*
 * Puts the state of the station into Indonesian words for the operator: single words for the
 * indicator boxes, multi-line tooltips, and the status line with its advice and level. For the
 * status line, readUploads folds each upload run into lasting UploadFacts; statusLine then has
 * terminalsPart and uploadsPart each build a Part and merges the two. Nothing is kept between
 * calls and no clock is read here: ages are measured against the `now` passed in, so the caller
 * must hand the facts of one run on to the next.
 */
#include "indicator_words.h"

#include "terminal_messages.h"
#include "text.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace station {
namespace {

const QString kConnected = QStringLiteral("tersambung");
// Used by linkNote; terminalStateLine and uploadNote spell out the same pattern themselves, so a
// change of format has to be made there too.
const QString kTooltipTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A trouble the station sees to by itself is told as one for a person once it has lasted this long.
constexpr qint64 kPatienceSeconds = 60;
// Connects that fail in a row before the status line says what to do (the connect tick is every 5 s).
constexpr int kFailedConnectsTold = 3;
// A link that another client took this recently is told, even while the station has it back.
constexpr qint64 kRecentTakeoverSeconds = 600;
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

// A moment as the status line names it: the time of day, with the date when it was not today.
QString clockText(const QDateTime& at, const QDateTime& now) {
    // The calendar day decides, not the age: 23:58 seen at 00:05 gets its date although it is
    // seven minutes old. An invalid moment comes out as empty text.
    return at.toString(at.date() == now.date() ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString countText(qint64 count) {
    // Indonesian grouping puts a dot between thousands: 12500 is shown as "12.500".
    return QLocale(QLocale::Indonesian).toString(count);
}

// The bound is exclusive, and an unset `since` counts as not having lasted. A trouble without a
// start time therefore never runs out of patience, and a takeover without a time counts as recent.
bool lastedLongerThan(const QDateTime& since, const QDateTime& now, qint64 seconds) {
    return since.isValid() && since.secsTo(now) > seconds;
}

// One part of the status line: its facts, what to do, and how much it asks.
struct Part {
    // Left empty when there is nothing to tell; statusLine then leaves the part out of the line.
    QString facts;
    QString todo;
    // Levels are compared by the order of their enumerators, Fine below Waiting below ActNow, so
    // reordering StatusLevel would change which part wins.
    StatusLevel level = StatusLevel::Fine;
};

// Decides from the strongest evidence down: an open link first, then whether the terminal answers,
// then how many connects failed. Takeover advice is added only where the terminal is linked or
// answers; for one unchecked or silent, the takeover is not mentioned.
Part terminalPart(const TerminalFacts& terminal, const QDateTime& now) {
    const LinkTrouble& trouble = terminal.trouble;
    Part taken;
    // With no drop recorded the optional is empty and the comparison is false. A takeover at
    // 08:00:00 is told up to and including 08:10:00.
    if (trouble.lastDrop == DisconnectReason::ReplacedByAnotherClient &&
        !lastedLongerThan(trouble.droppedAt, now, kRecentTakeoverSeconds)) {
        taken.todo = QStringLiteral(
                         "Komputer lain memakai Mesin FP ini (terakhir %1): pastikan hanya stasiun ini yang "
                         "tersambung ke Mesin FP itu.")
                         .arg(clockText(trouble.droppedAt, now));
        taken.level = StatusLevel::ActNow;
    }
    // Replaces what to do and the level but keeps the facts, so the line still says whether the
    // link is up. The ActNow level of `taken` doubles as the sign that there was a recent
    // takeover.
    auto withTakeover = [&taken](Part part) {
        if (taken.level == StatusLevel::ActNow) {
            part.todo = taken.todo;
            part.level = StatusLevel::ActNow;
        }
        return part;
    };
    // Tested before the reach: a terminal with an open link is told as connected even when its
    // reach says Down or Unknown.
    if (terminal.linkUp) {
        return withTakeover({QStringLiteral("Mesin FP tersambung"), {}, StatusLevel::Fine});
    }
    switch (terminal.reach.reach) {
        case Reach::Unknown:
            return {QStringLiteral("Memeriksa Mesin FP..."), {}, StatusLevel::Waiting};
        case Reach::Down:
            // An address that does not resolve asks for a person at once; the patience below is
            // for a terminal that merely stays silent.
            if (terminal.reach.failure == PeerState::Failure::NotResolved) {
                return {QStringLiteral("Alamat Mesin FP tidak ditemukan"),
                        QStringLiteral("Periksa alamat Mesin FP di pengaturan stasiun: hubungi petugas TI."),
                        StatusLevel::ActNow};
            }
            // Silent since 08:00:00, the terminal is still Waiting at 08:01:00 and becomes ActNow
            // at 08:01:01.
            if (lastedLongerThan(terminal.reach.since, now, kPatienceSeconds)) {
                return {QStringLiteral("Mesin FP tidak menjawab sejak %1").arg(clockText(terminal.reach.since, now)),
                        QStringLiteral("Periksa Mesin FP menyala dan kabel jaringannya terpasang."),
                        StatusLevel::ActNow};
            }
            return {QStringLiteral("Mesin FP tidak menjawab sejak %1").arg(clockText(terminal.reach.since, now)),
                    {},
                    StatusLevel::Waiting};
        case Reach::Up:
            break;
    }
    // The terminal answers its pings: the link is on its way, or the terminal will not take it.
    if (trouble.failedConnects == 0) {
        // A recorded drop means there was a link before, so the text speaks of reconnecting;
        // without one it is a first connect.
        return withTakeover({trouble.lastDrop ? QStringLiteral("Sambungan ke Mesin FP terputus %1, menyambung lagi...")
                                                    .arg(clockText(trouble.droppedAt, now))
                                              : QStringLiteral("Menyambung ke Mesin FP..."),
                             {},
                             StatusLevel::Waiting});
    }
    // The first and second failure already show since when, but stay at Waiting with no advice.
    Part failing{QStringLiteral("Sambungan ke Mesin FP gagal sejak %1").arg(clockText(trouble.failingSince, now)),
                 {},
                 StatusLevel::Waiting};
    if (trouble.failedConnects >= kFailedConnectsTold) {
        failing.level = StatusLevel::ActNow;
        switch (trouble.lastFailure.cause()) {
            case TerminalStatus::Cause::ConnectionRefused:
            case TerminalStatus::Cause::TerminalSaidNo:
                failing.todo = QStringLiteral(
                    "Mesin FP menolak sambungan: nyalakan ulang Mesin FP; bila tetap gagal, hubungi petugas TI.");
                break;
            case TerminalStatus::Cause::AddressNotFound:
            case TerminalStatus::Cause::PortOutOfRange:
                failing.todo = QStringLiteral("Periksa alamat Mesin FP di pengaturan stasiun: hubungi petugas TI.");
                break;
            // Causes not listed above read as a terminal that does not answer the connect, so a
            // new Cause gets this advice unless it is given a case.
            default:
                failing.todo = QStringLiteral(
                    "Mesin FP tidak menjawab sambungan: periksa kabel jaringannya, lalu nyalakan ulang Mesin FP.");
                break;
        }
    }
    // Applied last, so that a recent takeover replaces the advice chosen above and raises even a
    // first failure to ActNow.
    return withTakeover(failing);
}

// The terminals together: one by its own words; several counted, the one that asks most named with its words.
Part terminalsPart(const QList<TerminalFacts>& terminals, const QDateTime& now) {
    if (terminals.size() == 1) {
        return terminalPart(terminals.first(), now);
    }
    Part whole;
    // No terminals: empty facts and level Fine, so the status line tells of the uploads alone.
    if (terminals.isEmpty()) {
        return whole;
    }
    const qsizetype up =
        std::count_if(terminals.begin(), terminals.end(), [](const TerminalFacts& t) { return t.linkUp; });
    // With two of three linked this reads "2 dari 3 Mesin FP tersambung"; with all three, "3 Mesin
    // FP tersambung".
    whole.facts = up == terminals.size()
                      ? QStringLiteral("%1 Mesin FP tersambung").arg(terminals.size())
                      : QStringLiteral("%1 dari %2 Mesin FP tersambung").arg(up).arg(terminals.size());
    const TerminalFacts* worst = nullptr;
    Part worstPart;
    for (const TerminalFacts& terminal : terminals) {
        Part part = terminalPart(terminal, now);
        // Strictly greater: among equals the first in the list is named, and a terminal at Fine is
        // never picked, which leaves `worst` null when all are fine.
        if (part.level > worstPart.level) {
            worst = &terminal;
            worstPart = std::move(part);
        }
    }
    if (worst != nullptr) {
        const QString name = worst->name + QStringLiteral(": ");
        // A linked terminal can still be the worst through a recent takeover; its own facts would
        // only say again that it is connected, so just its advice is added.
        if (!worst->linkUp) {
            whole.facts += QStringLiteral(" · ") + name + worstPart.facts;
        }
        // The name goes in front only when there is advice. A bare name would count as something
        // to do, because statusLine tests this text for emptiness.
        whole.todo = worstPart.todo.isEmpty() ? QString() : name + worstPart.todo;
        whole.level = worstPart.level;
    }
    return whole;
}

// Collects up to three facts: the server's condition, the punches waiting and the last one
// accepted. What to do comes from the upload trouble alone, so a server that is merely silent
// stays at Waiting.
Part uploadsPart(const PeerState& server, const UploadFacts& uploads, const QDateTime& now) {
    using Trouble = UploadFacts::Trouble;
    Part part;
    QStringList facts;
    // One phrase at most about the server, the most basic obstacle first. A request without reply
    // is told only when the server is otherwise up, as the silence would else be told twice.
    if (uploads.trouble == Trouble::NoAddress) {
        facts.append(QStringLiteral("alamat server tidak dapat dipakai"));
    } else if (server.reach == Reach::Unknown) {
        facts.append(QStringLiteral("memeriksa server..."));
        part.level = StatusLevel::Waiting;
    } else if (server.reach == Reach::Down) {
        facts.append(QStringLiteral("server tidak menjawab sejak %1").arg(clockText(server.since, now)));
        part.level = StatusLevel::Waiting;
    } else if (uploads.trouble == Trouble::NoReply) {
        facts.append(
            QStringLiteral("server tidak menjawab pengiriman sejak %1").arg(clockText(uploads.troubleSince, now)));
        part.level = StatusLevel::Waiting;
    }
    // A negative count means not known and matches neither branch, so nothing is said about it.
    if (uploads.pending == 0) {
        facts.append(QStringLiteral("semua presensi terkirim"));
    } else if (uploads.pending > 0) {
        facts.append(QStringLiteral("%1 presensi belum terkirim").arg(countText(uploads.pending)));
    }
    if (uploads.lastAccepted.isValid()) {
        facts.append(QStringLiteral("terakhir diterima %1").arg(clockText(uploads.lastAccepted, now)));
    } else if (uploads.pending > 0) {
        facts.append(QStringLiteral("belum ada yang diterima sejak stasiun dibuka"));
    }
    part.facts = facts.join(QStringLiteral(" · "));
    // Without a default, so that the compiler can warn when a new Trouble has no case here.
    switch (uploads.trouble) {
        case Trouble::None:
        case Trouble::NoReply:
            break;
        case Trouble::PasswordRefused:
            part.todo = QStringLiteral("Sandi server ditolak: hubungi petugas TI.");
            break;
        case Trouble::Refused:
            // A success status on a refusal would confuse the reader, so 200 to 299 are left out;
            // a 500 is shown as "(HTTP 500)".
            part.todo = uploads.refusalStatus >= 200 && uploads.refusalStatus <= 299
                            ? QStringLiteral("Server menolak presensi: hubungi petugas TI.")
                            : QStringLiteral("Server menolak presensi (HTTP %1): hubungi petugas TI.")
                                  .arg(uploads.refusalStatus);
            break;
        case Trouble::Certificate:
            part.todo = QStringLiteral("Sertifikat server tidak dapat dipastikan: hubungi petugas TI.");
            break;
        case Trouble::Store:
            part.todo = QStringLiteral("Database stasiun tidak dapat dipakai untuk pengiriman: hubungi petugas TI.");
            break;
        // readUploads does not derive this trouble or NoAddress from a run; it can only carry them
        // over from the facts before it.
        case Trouble::NoCredentials:
            part.todo = QStringLiteral("Kredensial server tidak dapat dipakai: hubungi petugas TI.");
            break;
        case Trouble::NoAddress:
            part.todo = QStringLiteral("Perbaiki alamat server di node1.txt: hubungi petugas TI.");
            break;
    }
    // Any advice lifts the part to ActNow, also above the Waiting set for a silent server.
    if (!part.todo.isEmpty()) {
        part.level = StatusLevel::ActNow;
    }
    return part;
}

}  // namespace

QString terminalReachabilityWord(const PeerState& terminal) {
    // Matters only for a terminal that is Down: reachabilityWord ignores the word passed in for
    // the other two states.
    const bool pingError = terminal.startupCheck || terminal.failure == PeerState::Failure::NotResolved;
    return reachabilityWord(terminal, pingError ? QStringLiteral("ping ERROR") : kError);
}

QString terminalsReachabilityWord(const StationState& state) {
    if (state.terminals.size() == 1) {
        return terminalReachabilityWord(state.terminals.first().reach);
    }
    // One full pass for each state: with the first terminal unchecked and the second down, the
    // second one's word is returned.
    for (const Reach wanted : {Reach::Down, Reach::Unknown}) {
        for (const TerminalState& terminal : state.terminals) {
            if (terminal.reach.reach == wanted) {
                return terminalReachabilityWord(terminal.reach);
            }
        }
    }
    return kConnected;
}

QString terminalStateLine(const TerminalSetting& terminal, const TerminalState& state) {
    // Both values go in with one arg call, so a "%2" inside the label is not taken for a place
    // marker.
    QString line = QStringLiteral("Mesin FP %1: %2").arg(terminal.label(), terminalReachabilityWord(state.reach));
    if (state.reach.reach == Reach::Unknown) {
        return line + QStringLiteral(", belum diperiksa");
    }
    if (state.reach.since.isValid()) {
        line += QStringLiteral(" sejak ") + state.reach.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // The missing link is named only for a terminal that answers; for one that is down it goes
    // without saying.
    if (state.reach.reach == Reach::Up && !state.linkUp) {
        line += QStringLiteral(", belum tersambung ke stasiun");
    }
    return line;
}

QString serverReachabilityWord(const PeerState& server) {
    return reachabilityWord(server, QStringLiteral("error"));
}

QString linkStateWord(bool linkUp) {
    return linkUp ? QStringLiteral("TERSAMBUNG") : kError;
}

bool isConnectedWord(const QString& text) {
    // Upper-casing lets the "tersambung" of the reachability boxes match as well as the
    // "TERSAMBUNG" of linkStateWord.
    return trimSpaces(text).toUpper() == QStringLiteral("TERSAMBUNG");
}

// Builds one line for each matter and leaves out those with nothing to tell; the line on the last
// upload is there for every known outcome.
QString uploadNote(const StationReport& report, qint64 pending) {
    QStringList lines;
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
            lines.append(QStringLiteral("Pengiriman terakhir: DITOLAK server (%1), %2.").arg(last.cause, at));
            break;
        case UploadOutcome::NoReply:
            lines.append(QStringLiteral("Pengiriman terakhir: server tidak menjawab (%1), %2.").arg(last.cause, at));
            break;
    }
    const PeerReport& service = report.serverService;
    const QString serviceSince = service.since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Checked before Down, so that a server which turns connections away is not also told as
    // silent.
    if (report.serviceRefuses) {
        lines.append(
            QStringLiteral("Server menolak setiap koneksi stasiun sejak %1 (%2).").arg(serviceSince, service.note));
    } else if (service.state == Reach::Down) {
        lines.append(QStringLiteral("Server tidak menjawab sejak %1 (%2).").arg(serviceSince, service.note));
    }
    if (report.refusedRowCount > 0) {
        // Named as the operator finds them in the log of the terminal: who, and when they punched.
        QStringList named;
        // At most three rows are named, and the min keeps first() within a shorter list.
        for (const RefusedRowReport& row :
             report.refusedRows.first(std::min<qsizetype>(report.refusedRows.size(), 3))) {
            named.append(
                QStringLiteral("nomor %1 tanggal %2 jam %3 (%4)").arg(row.enrollNumber, row.date, row.time, row.words));
        }
        // Counted against the rows really named: five refused with three named adds "dan 2
        // lainnya". The size is read before the append, so this entry does not count itself.
        if (report.refusedRowCount > named.size()) {
            named.append(QStringLiteral("dan %1 lainnya").arg(report.refusedRowCount - named.size()));
        }
        lines.append(QStringLiteral("Presensi ditolak server, dikirim lagi makin jarang: %1.").arg(named.join(u"; ")));
    }
    if (report.unstoredPunches > 0) {
        lines.append(QStringLiteral("%1 presensi GAGAL disimpan sejak %2; stasiun mengambilnya lagi dari Mesin FP "
                                    "begitu database dapat ditulis.")
                         .arg(report.unstoredPunches)
                         .arg(report.unstoredSince.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    }
    return lines.join(u'\n');
}

// The caller passes the previous facts in and keeps the result. What the run does not tell is
// carried over: the count when it is negative, the trouble when nothing was sent.
UploadFacts readUploads(UploadFacts before, const UploadRunResult& run, const StationReport& report,
                        const QDateTime& now) {
    using Trouble = UploadFacts::Trouble;
    UploadFacts facts = std::move(before);
    facts.lastAccepted = report.lastAcceptedAt;
    if (run.pendingLeft >= 0) {
        facts.pending = run.pendingLeft;
    }
    if (run.trouble == UploadRunResult::Trouble::None && !run.gotReply) {
        return facts;  // nothing went: what was told still holds
    }
    // Starts from no trouble, so a run that got its reply clears an earlier one unless the cases
    // below find another.
    Trouble trouble = Trouble::None;
    int status = 0;
    switch (run.trouble) {
        case UploadRunResult::Trouble::Store:
            trouble = Trouble::Store;
            break;
        case UploadRunResult::Trouble::Server:
            // A certificate or handshake refused, or the authorities unreadable: no request goes until someone acts.
            trouble = run.failure.isRefused() || run.failure.is(HttpCause::OwnAuthorityUnreadable) ||
                              run.failure.is(HttpCause::SystemAuthoritiesUnreadable)
                          ? Trouble::Certificate
                          : Trouble::NoReply;
            break;
        case UploadRunResult::Trouble::None:
            // A refusal is a trouble of the whole upload only when the server refuses as such or
            // took nothing. Nine accepted and one refused, without serverRefuses, leaves None;
            // none accepted and one refused is told.
            if (run.refused > 0 && (run.serverRefuses || run.accepted == 0)) {
                status = run.refusalStatus;
                trouble = status == 401 ? Trouble::PasswordRefused : Trouble::Refused;
            }
            break;
    }
    // The time moves only when the kind of trouble changes: no reply at 08:00 and again at 08:05
    // stays "sejak 08:00". It must be compared before the new trouble is stored below.
    if (trouble != facts.trouble) {
        facts.troubleSince = now;
    }
    facts.trouble = trouble;
    facts.refusalStatus = status;
    return facts;
}

StatusLine statusLine(const StatusFacts& facts) {
    const Part terminals = terminalsPart(facts.terminals, facts.now);
    const Part uploads = uploadsPart(facts.server, facts.uploads, facts.now);
    StatusLine line;
    QStringList parts;
    // Empty facts are skipped, or the separator would stand at the start or end of the line.
    for (const QString& text : {terminals.facts, uploads.facts}) {
        if (!text.isEmpty()) {
            parts.append(text);
        }
    }
    line.facts = parts.join(QStringLiteral(" · "));
    // Punches that do not reach the server come first: nothing else the station does makes up for them.
    line.todo = !uploads.todo.isEmpty() ? uploads.todo : terminals.todo;
    // The level covers both parts though only one advice is shown: a terminal at ActNow beside
    // uploads at Waiting gives ActNow with the terminal's advice.
    line.level = std::max(terminals.level, uploads.level);
    return line;
}

QString linkNote(const TerminalFacts& terminal) {
    const LinkTrouble& trouble = terminal.trouble;
    QStringList lines;
    // An open link hides the count of failed connects; the failures are told only while there is
    // no link.
    if (terminal.linkUp) {
        lines.append(QStringLiteral("Sambungan: tersambung sejak %1.").arg(terminal.linkSince.toString(kTooltipTime)));
    } else if (trouble.failedConnects > 0) {
        lines.append(QStringLiteral("Sambungan: gagal sejak %1, %2 kali (%3).")
                         .arg(trouble.failingSince.toString(kTooltipTime), countText(trouble.failedConnects),
                              describeTerminalStatus(trouble.lastFailure)));
    } else {
        lines.append(QStringLiteral("Sambungan: belum tersambung."));
    }
    // Independent of the state above: the last drop is told even when the link is back. The check
    // also guards the dereference below.
    if (trouble.lastDrop) {
        lines.append(QStringLiteral("Sambungan terakhir berakhir %1: %2.")
                         .arg(trouble.droppedAt.toString(kTooltipTime), describeDisconnectReason(*trouble.lastDrop)));
    }
    return lines.join(u'\n');
}

}  // namespace station
