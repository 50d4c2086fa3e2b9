#include "log_download.h"

#include "status_words.h"
#include "terminal_logging.h"
#include "terminal_messages.h"
#include "text.h"

#include <QLocale>
#include <QStringList>

#include <utility>

namespace station {
namespace {

const QString kDownloaded = QStringLiteral("Data presensi sudah diambil ");
const QString kCleared = QStringLiteral("Data sudah DIHAPUS ");

// The enroll number as delivered, with every character that does not show (a byte order mark, a control
// character) written as its code, so that the operator sees what the terminal holds.
QString visibleEnrollNumber(const QString& enrollNumber) {
    QString shown;
    for (const char32_t c : enrollNumber.toUcs4()) {
        shown += QChar::isPrint(c)
                     ? QString::fromUcs4(&c, 1)
                     : QStringLiteral("<U+%1>").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    }
    return shown;
}

// "2 presensi TIDAK disimpan ...: 五5 2026-12-01 07:30:00, ...": how many entries were passed over, and the first
// of them by enroll number and time, as the terminal stamped them.
QString skippedReport(const DownloadOutcome& outcome) {
    QStringList named;
    for (const AttendanceLogEntry& e : outcome.firstSkipped) {
        // The enroll number is outside text: it goes in by concatenation, where a "%1" in it stays as it is.
        named.append(visibleEnrollNumber(e.enrollNumber) + u' ' + e.at.paddedDateText() + u' ' + e.at.timeText());
    }
    if (outcome.entriesSkipped > named.size()) {
        named.append(QStringLiteral("dan %1 lainnya").arg(outcome.entriesSkipped - named.size()));
    }
    return QStringLiteral(
               "%1 presensi TIDAK disimpan karena nomor jarinya berisi huruf yang tidak bisa disimpan di "
               "komputer ini: %2.")
        .arg(outcome.entriesSkipped)
        .arg(named.join(QStringLiteral(", ")));
}

// The closing message of a download that was read to its end and stored, but passed over entries.
QString skippedMessage(const DownloadOutcome& outcome, bool clearing) {
    return QStringLiteral("Data presensi sudah diambil, tetapi ") + skippedReport(outcome) +
           (clearing ? QStringLiteral(" Data di Mesin FP TIDAK DIHAPUS, supaya presensi itu tidak hilang. ")
                     : QStringLiteral(" Presensi itu tetap ada di Mesin FP. "));
}

// The terminal handed out more than its log can hold.
bool beyondTheLog(const TerminalStatus& status) {
    return status.cause() == TerminalStatus::Cause::MoreThanAnnounced ||
           status.cause() == TerminalStatus::Cause::MoreThanBound;
}

// Why a download did not finish, in the words of the other messages; with `clearing` it also says that the
// terminal still holds its log.
QString unfinishedMessage(const DownloadOutcome& outcome, bool clearing) {
    QString message;
    if (!outcome.storeStatus) {
        message = QStringLiteral("Data presensi GAGAL disimpan di komputer (%1). Data yang sudah tersimpan tetap ada.")
                      .arg(describeStatus(outcome.storeStatus));
    } else if (beyondTheLog(outcome.linkStatus)) {
        message = QStringLiteral("Pengambilan data presensi dihentikan: %1. Data yang sudah diambil tetap tersimpan.")
                      .arg(describeTerminalStatus(outcome.linkStatus));
    } else if (outcome.cancelled) {
        message = QStringLiteral(
            "Pengambilan data presensi dibatalkan, data presensi belum semua diambil. Data yang sudah diambil tetap "
            "tersimpan.");
    } else {
        message = QStringLiteral(
            "Koneksi ke Mesin FP gagal atau terputus, data presensi belum semua diambil. Data yang sudah "
            "diambil tetap tersimpan.");
    }
    if (outcome.entriesSkipped > 0) {
        message += u' ' + skippedReport(outcome);
    }
    // Asking again would read the same when the terminal itself is at fault.
    if ((outcome.cancelled || beyondTheLog(outcome.linkStatus)) && outcome.storeStatus) {
        return message + (clearing ? QStringLiteral(" Data di Mesin FP TIDAK DIHAPUS. ") : QStringLiteral(" "));
    }
    return message + (clearing ? QStringLiteral(" Data di Mesin FP TIDAK DIHAPUS, silakan ulangi. ")
                               : QStringLiteral(" Silakan ulangi. "));
}

// The closing message of Command11, and of Command12 when the terminal was not asked to clear.
QString closingMessage(const DownloadOutcome& outcome, bool clearing) {
    if (!outcome.complete()) {
        return unfinishedMessage(outcome, clearing);
    }
    return outcome.entriesSkipped > 0 ? skippedMessage(outcome, clearing) : kDownloaded;
}

// "Membaca presensi dari Mesin FP: 12.300 dari 40.000", or without the total when it is not known; the terminal's
// name and place after "Mesin FP" with several.
QString readingText(const QString& terminal, qint64 read, qint64 total) {
    const QLocale indonesian(QLocale::Indonesian);
    QString text =
        QStringLiteral("Membaca presensi dari Mesin FP") + terminal + QStringLiteral(": ") + indonesian.toString(read);
    if (total >= 0) {
        text += QStringLiteral(" dari ") + indonesian.toString(total);
    }
    return text;
}

// The activity line after the closing message: what the download came to, counted; `terminal` names the terminal
// (" Pintu Utara (10.0.0.5)") of a station with several.
QString countsLine(const DownloadOutcome& outcome, bool clearing, bool cleared, const QString& terminal) {
    const QLocale indonesian(QLocale::Indonesian);
    QString line =
        (clearing ? QStringLiteral("Hapus Presensi Mesin FP%1: ") : QStringLiteral("Ambil Presensi Mesin FP%1: "))
            .arg(terminal) +
        QStringLiteral("%1 presensi dibaca dari Mesin FP, %2 baru disimpan")
            .arg(indonesian.toString(outcome.entriesRead), indonesian.toString(outcome.entriesStored));
    if (outcome.entriesSkipped > 0) {
        line += QStringLiteral(", %1 dilewati").arg(indonesian.toString(outcome.entriesSkipped));
    }
    if (!outcome.storeStatus) {
        line += QStringLiteral(", penyimpanan gagal");
    } else if (outcome.cancelled) {
        line += QStringLiteral(", dibatalkan");
    } else if (!outcome.reachedEnd) {
        line += QStringLiteral(", sambungan terputus");
    }
    if (clearing) {
        line += cleared ? QStringLiteral(", Mesin FP dikosongkan") : QStringLiteral(", Mesin FP TIDAK dikosongkan");
    }
    return line + u'.';
}

}  // namespace

LogDownload::LogDownload(QString stationFolder, const Settings& settings, QList<DownloadSite> sites,
                         OperatorPrompt& prompt, ProgressView& progress, ActivityLog& log, CommitPace pace,
                         QObject* parent)
    : QObject(parent),
      m_folder(std::move(stationFolder)),
      m_settings(settings),
      m_sites(std::move(sites)),
      m_prompt(prompt),
      m_progress(progress),
      m_log(log),
      m_pace(pace) {
    for (int site = 0; site < m_sites.size(); ++site) {
        connect(&link(site), &TerminalLink::logCleared, this,
                [this, site](const TerminalStatus& status) { onCleared(site, status); });
    }
}

LogDownload::LogDownload(QString stationFolder, const Settings& settings, LogAccess& access, OperatorPrompt& prompt,
                         ProgressView& progress, ActivityLog& log, CommitPace pace, QObject* parent)
    : LogDownload(std::move(stationFolder), settings, {DownloadSite{TerminalPlace::first(settings), &access}}, prompt,
                  progress, log, pace, parent) {}

LogDownload::~LogDownload() = default;

void LogDownload::downloadLog() {
    if (m_step != Step::Idle || !m_prompt.ask(QStringLiteral("Ambil data dari Mesin FP?"))) {
        return;
    }
    start(false);
}

void LogDownload::downloadAndClearLog() {
    if (m_step != Step::Idle || !m_prompt.ask(QStringLiteral("Hapus data di Mesin FP?"))) {
        return;
    }
    if (!m_prompt.ask(QStringLiteral("Pastikan Data Presensi Semua Pegawai sudah masuk di Server....Anda Yakin Akan "
                                     "Menghapus?? "))) {
        return;
    }
    start(true);
}

void LogDownload::start(bool clearing) {
    m_clearing = clearing;
    m_ends.clear();
    m_cancelPressed = false;
    m_site = 0;
    if (!openEntries(true)) {
        // No terminal is asked for anything the station could not store.
        m_entries->finish(false, false, TerminalStatus::ok());
        siteDone({m_entries->outcome()});
        return;
    }
    readSite(0);
}

bool LogDownload::openEntries(bool clearScratch) {
    m_entries = std::make_unique<DownloadedEntries>(m_folder, m_settings.unitId, m_pace);
    return m_entries->open(clearScratch).isOk();
}

void LogDownload::readSite(int site) {
    m_site = site;
    if (!m_entries && !openEntries(false)) {
        m_entries->finish(false, false, TerminalStatus::ok());
        siteDone({m_entries->outcome()});
        return;
    }
    m_step = Step::Reading;
    const QString text = readingText(whichTerminal(site), 0, -1);
    if (m_showing) {
        m_progress.update(text, 0, -1);
    } else {
        m_showing = true;
        m_progress.begin(text, [this] { cancel(); });
    }
    m_read = m_sites[site].access->readForDownload();
    connect(m_read.get(), &LogRead::chunkReady, this, &LogDownload::takeChunks);
    connect(m_read.get(), &LogRead::finished, this, &LogDownload::onRead);
    m_read->start();
}

void LogDownload::cancel() {
    if (m_step == Step::Reading) {
        // Pressed even when the read has just got everything: nothing is cleared and no further terminal is read.
        m_cancelPressed = true;
        m_read->cancel();
    }
}

void LogDownload::takeChunks() {
    // One chunk an offer: a live punch handed back meanwhile goes ahead of the next. The progress view may run the
    // event loop, in which the read can end: nothing is taken after that.
    if (m_step == Step::Reading && m_read->hasChunk()) {
        const LogChunk chunk = m_read->takeChunk();
        const int storedBefore = m_entries->outcome().entriesStored;
        m_entries->store(chunk.entries);
        if (!m_entries->outcome().storeStatus) {
            m_read->cancel();  // nothing more can be stored; the terminal keeps the rest
        }
        if (m_entries->outcome().entriesStored > storedBefore) {
            emit rowsStored();
        }
        m_progress.update(readingText(whichTerminal(m_site), chunk.readSoFar, chunk.total), chunk.readSoFar,
                          chunk.total);
    }
}

void LogDownload::onRead(const LogReadResult& result) {
    const bool storeFailed = !m_entries->outcome().storeStatus;
    m_entries->finish(result.reachedEnd, (result.cancelled || m_cancelPressed) && !storeFailed, result.status);
    const DownloadOutcome& outcome = m_entries->outcome();
    if (!result.status) {
        qCInfo(lcTerminal).noquote() << "download from" << m_sites[m_site].place.terminal.address
                                     << "broke off:" << describeTerminalStatus(result.status);
    }
    // The terminal's log is the only copy of a punch the station missed, and of one it cannot store: it is cleared
    // only when every entry was read and every one of them is committed here.
    if (m_clearing && outcome.everyEntryStored() && !outcome.cancelled && !stopping()) {
        m_step = Step::Clearing;
        m_progress.update(QStringLiteral("Menghapus presensi di Mesin FP") + whichTerminal(m_site), 0, -1);
        link(m_site).clearLog();
        return;
    }
    siteDone({outcome});
}

void LogDownload::onCleared(int site, const TerminalStatus& status) {
    if (m_step != Step::Clearing || site != m_site) {
        return;
    }
    siteDone({m_entries->outcome(), true, status});
}

void LogDownload::siteDone(const SiteEnd& end) {
    m_entries.reset();
    if (m_read) {
        // The terminal's log is let go from the event loop: this may run inside the read's own end.
        m_read.release()->deleteLater();
    }
    const int site = m_site;
    const bool goOn =
        !end.outcome.cancelled && end.outcome.storeStatus.isOk() && !stopping() && site + 1 < m_sites.size();
    m_ends.append(end);
    emit concluded(site, end.outcome, m_clearing, end.clearAsked && end.clearStatus.isOk());
    if (goOn) {
        readSite(site + 1);
    } else {
        conclude();
    }
}

void LogDownload::conclude() {
    m_step = Step::Idle;
    const bool wasShowing = std::exchange(m_showing, false);
    if (wasShowing) {
        m_progress.end();
    }
    m_lastOutcomes.clear();
    bool done = m_ends.size() == m_sites.size();
    for (const SiteEnd& end : m_ends) {
        m_lastOutcomes.append(end.outcome);
        done = done && (m_clearing ? end.clearAsked && end.clearStatus.isOk() : end.outcome.everyEntryStored());
    }
    m_lastOutcome = m_ends.isEmpty() ? DownloadOutcome{} : m_ends.last().outcome;

    QString message;
    if (!named()) {
        message = siteMessage(m_ends.first());
    } else {
        QStringList lines;
        for (int site = 0; site < m_sites.size(); ++site) {
            const QString terminal = QStringLiteral("Mesin FP %1: ").arg(m_sites[site].place.terminal.label());
            if (site < m_ends.size()) {
                lines.append(terminal + trimSpaces(siteMessage(m_ends[site])));
                continue;
            }
            // Not come to: the download was cancelled, or could not store, before it.
            const bool cancelled = m_ends.last().outcome.cancelled;
            lines.append(terminal +
                         (cancelled
                              ? QStringLiteral("belum diambil, pengambilan dibatalkan.")
                              : QStringLiteral("belum diambil, data presensi tidak dapat disimpan di komputer.")) +
                         (m_clearing ? QStringLiteral(" Data di Mesin FP TIDAK DIHAPUS.") : QString()));
        }
        message = lines.join(u'\n');
    }
    // A station that is stopping shows nothing more; what was read is stored all the same.
    if (!stopping()) {
        m_prompt.inform(message);
        // The box keeps its own words; the counts follow it where the operator reads on.
        if (wasShowing) {
            for (int site = 0; site < m_ends.size(); ++site) {
                const SiteEnd& end = m_ends[site];
                const QString terminal = named() ? u' ' + m_sites[site].place.terminal.label() : QString();
                m_log.appendLogLine(
                    countsLine(end.outcome, m_clearing, end.clearAsked && end.clearStatus.isOk(), terminal), true);
            }
        }
        m_log.focusActivityLog();
    }
    emit finished(done);
}

QString LogDownload::siteMessage(const SiteEnd& end) const {
    if (!end.clearAsked) {
        return closingMessage(end.outcome, m_clearing);
    }
    if (!end.clearStatus) {
        return QStringLiteral(
                   "Data presensi sudah diambil, tetapi data di Mesin FP GAGAL dihapus (%1). Silakan ulangi. ")
            .arg(describeTerminalStatus(end.clearStatus));
    }
    return kCleared;
}

QString LogDownload::whichTerminal(int site) const {
    if (!named()) {
        return {};
    }
    return QStringLiteral(" %1, %2 dari %3")
        .arg(m_sites[site].place.terminal.label(), QString::number(site + 1), QString::number(m_sites.size()));
}

bool LogDownload::stopping() const {
    return link(m_site).isStopping();
}

}  // namespace station
