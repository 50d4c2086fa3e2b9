#include "log_download.h"

#include "attendance_record.h"
#include "store.h"
#include "store_batch.h"
#include "terminal_logging.h"
#include "terminal_messages.h"

#include <QStringList>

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

// Why a download did not finish, in the words of the other messages; with `clearing` it also says that the
// terminal still holds its log.
QString unfinishedMessage(const DownloadOutcome& outcome, bool clearing) {
    QString message;
    if (!outcome.storeStatus) {
        message = QStringLiteral("Data presensi GAGAL disimpan di komputer (%1). Data yang sudah tersimpan tetap ada.")
                      .arg(outcome.storeStatus.message());
    } else {
        message = QStringLiteral(
            "Koneksi ke Mesin FP gagal atau terputus, data presensi belum semua diambil. Data yang sudah "
            "diambil tetap tersimpan.");
    }
    if (outcome.entriesSkipped > 0) {
        message += u' ' + skippedReport(outcome);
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

// Adds the row unless a row with its stored form is in tbvokt; rows of the open transaction count too.
Status addUnlessStored(Store& store, StoreBatch& batch, const StoredPunch& row) {
    if (Status status = batch.begin(); !status) {
        return status;
    }
    StatusOr<bool> present = store.containsStoredForm(row.data);
    if (!present) {
        return present.status();
    }
    if (*present) {
        return Status::ok();
    }
    if (Status status = store.insertPunch(row); !status) {
        return status;
    }
    return batch.rowWritten();
}

}  // namespace

LogDownload::LogDownload(QString stationFolder, const Settings& settings, TerminalControl& terminal,
                         OperatorPrompt& prompt, ActivityLog& log)
    : m_folder(std::move(stationFolder)), m_settings(settings), m_terminal(terminal), m_prompt(prompt), m_log(log) {}

DownloadOutcome LogDownload::runDownload() {
    DownloadOutcome outcome;
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_folder);
    if (!opened) {
        outcome.storeStatus = opened.status();
        return outcome;
    }
    Store& store = **opened;
    if (Status status = store.clearScratch(); !status) {
        outcome.storeStatus = status;
        return outcome;
    }

    (void)m_terminal.loadAttendanceLog(kTerminalNumber);

    StoreBatch batch(store, kCommitBatch, kLargestCommitBatch);
    AttendanceLogEntry entry;
    EntryRead last;
    while ((last = m_terminal.nextAttendanceEntry(kTerminalNumber, entry)).next == NextEntry::Entry) {
        ++outcome.entriesRead;
        const AttendanceRecord record{entry.enrollNumber, entry.at, m_settings.unitId};
        const std::optional<StoredPunch> row = buildDownloadPunch(record);
        if (!row) {
            // It stays in the terminal; one such entry must not keep every later one out of the store.
            if (++outcome.entriesSkipped <= DownloadOutcome::kNamedSkipped) {
                outcome.firstSkipped.append(entry);
            }
            continue;
        }
        if (Status status = addUnlessStored(store, batch, *row); !status) {
            outcome.storeStatus = status;
            break;
        }
    }
    // After a refused row the rows before it are kept, as long as the store still takes the commit; when the
    // store itself failed they are lost from this download only, and the terminal still holds them.
    if (Status status = batch.commit(); !status && outcome.storeStatus) {
        outcome.storeStatus = status;
    }
    outcome.entriesStored = static_cast<int>(batch.committedRows());
    outcome.reachedEnd = outcome.storeStatus.isOk() && last.next == NextEntry::EndOfLog;
    qCInfo(lcTerminal) << "download:" << outcome.entriesRead << "entries read," << outcome.entriesStored << "stored,"
                       << outcome.entriesSkipped << "skipped, end of log" << outcome.reachedEnd;
    if (outcome.entriesSkipped > 0) {
        qCWarning(lcTerminal) << "download skipped" << outcome.entriesSkipped
                              << "entries whose record holds a character the scramble cannot shift";
    }
    if (!outcome.storeStatus) {
        qCWarning(lcTerminal) << "download stopped:" << outcome.storeStatus.message();
    }
    return outcome;
}

bool LogDownload::downloadLog() {
    if (!m_prompt.ask(QStringLiteral("Ambil data dari Mesin FP?"))) {
        return false;
    }
    const DownloadOutcome outcome = runDownload();
    m_prompt.inform(closingMessage(outcome, false));
    m_log.focusActivityLog();
    return outcome.everyEntryStored();
}

bool LogDownload::downloadAndClearLog() {
    if (!m_prompt.ask(QStringLiteral("Hapus data di Mesin FP?"))) {
        return false;
    }
    if (!m_prompt.ask(QStringLiteral("Pastikan Data Presensi Semua Pegawai sudah masuk di Server....Anda Yakin Akan "
                                     "Menghapus?? "))) {
        return false;
    }
    const DownloadOutcome outcome = runDownload();
    bool cleared = false;
    // The terminal's log is the only copy of a punch the station missed, and of one it cannot store: it is
    // cleared only when every entry was read and every one of them is committed here.
    if (!outcome.everyEntryStored()) {
        m_prompt.inform(closingMessage(outcome, true));
    } else if (const TerminalStatus status = m_terminal.clearAttendanceLog(kTerminalNumber); !status) {
        m_prompt.inform(
            QStringLiteral("Data presensi sudah diambil, tetapi data di Mesin FP GAGAL dihapus (%1). Silakan ulangi. ")
                .arg(describeTerminalStatus(status)));
    } else {
        cleared = true;
        m_prompt.inform(kCleared);
    }
    m_log.focusActivityLog();
    return cleared;
}

}  // namespace station
