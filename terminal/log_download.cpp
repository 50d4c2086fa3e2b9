#include "log_download.h"

#include "attendance_record.h"
#include "store.h"
#include "terminal_logging.h"

namespace station {
namespace {

const QString kDownloaded = QStringLiteral("Data presensi sudah diambil ");
const QString kCleared = QStringLiteral("Data sudah DIHAPUS ");

// Why a download did not finish, in the words of the other messages; with `clearing` it also says that the
// terminal still holds its log.
QString unfinishedMessage(const DownloadOutcome& outcome, bool clearing) {
    QString message;
    if (!outcome.storeStatus) {
        message = QStringLiteral("Data presensi GAGAL disimpan di komputer (%1). Data yang sudah tersimpan tetap ada.")
                      .arg(outcome.storeStatus.message());
    } else {
        message = QStringLiteral("Koneksi ke Mesin FP gagal atau terputus, data presensi belum semua diambil. Data yang sudah "
                                 "diambil tetap tersimpan.");
    }
    return message + (clearing ? QStringLiteral(" Data di Mesin FP TIDAK DIHAPUS, silakan ulangi. ")
                               : QStringLiteral(" Silakan ulangi. "));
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

    int uncommitted = 0;
    bool inTransaction = false;
    auto commit = [&]() -> Status {
        if (!inTransaction) {
            return Status::ok();
        }
        inTransaction = false;
        Status status = store.commitTransaction();
        if (!status) {
            store.rollbackTransaction();
            return status;
        }
        outcome.entriesStored += uncommitted;
        uncommitted = 0;
        return status;
    };
    // A failed statement leaves the rows before it in the open transaction; they are kept when the commit still
    // works (a refused row), and lost from this batch only when the store itself failed (then the terminal keeps
    // its log, so they come in with the next download).
    auto fail = [&](Status status) {
        if (!commit()) {
            uncommitted = 0;
        }
        outcome.storeStatus = std::move(status);
    };

    AttendanceLogEntry entry;
    EntryRead last;
    while ((last = m_terminal.nextAttendanceEntry(kTerminalNumber, entry)).next == NextEntry::Entry) {
        ++outcome.entriesRead;
        const AttendanceRecord record{entry.enrollNumber, entry.year,   entry.month,  entry.day,
                                      entry.hour,         entry.minute, entry.second, m_settings.unitId};
        const std::optional<StoredPunch> row = buildDownloadPunch(record);
        if (!row) {
            fail(Status::error(QStringLiteral("presensi nomor %1 berisi huruf yang tidak bisa disimpan")
                                   .arg(entry.enrollNumber.trimmed())));
            break;
        }
        if (!inTransaction) {
            if (Status status = store.beginTransaction(); !status) {
                fail(status);
                break;
            }
            inTransaction = true;
        }
        // Rows stored earlier in this loop are in the open transaction, so the test sees them too.
        StatusOr<bool> present = store.containsStoredForm(row->data);
        if (!present) {
            fail(present.status());
            break;
        }
        if (!*present) {
            if (Status status = store.insertPunch(*row); !status) {
                fail(status);
                break;
            }
            ++uncommitted;
        }
        if (uncommitted >= kCommitBatch) {
            if (Status status = commit(); !status) {
                fail(status);
                break;
            }
        }
    }
    if (outcome.storeStatus) {
        if (Status status = commit(); !status) {
            outcome.storeStatus = status;
        }
    }
    outcome.reachedEnd = outcome.storeStatus.isOk() && last.next == NextEntry::EndOfLog;
    qCInfo(lcTerminal) << "download:" << outcome.entriesRead << "entries read," << outcome.entriesStored
                       << "stored, end of log" << outcome.reachedEnd;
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
    m_prompt.inform(outcome.complete() ? kDownloaded : unfinishedMessage(outcome, false));
    m_log.focusActivityLog();
    return outcome.complete();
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
    // The terminal's log is the only copy of a punch the station missed: it is cleared only when every entry was
    // read and every new one is committed here.
    if (!outcome.complete()) {
        m_prompt.inform(unfinishedMessage(outcome, true));
    } else if (const TerminalStatus status = m_terminal.clearAttendanceLog(kTerminalNumber); !status) {
        m_prompt.inform(
            QStringLiteral("Data presensi sudah diambil, tetapi data di Mesin FP GAGAL dihapus (%1). Silakan ulangi. ")
                .arg(status.message()));
    } else {
        cleared = true;
        m_prompt.inform(kCleared);
    }
    m_log.focusActivityLog();
    return cleared;
}

}  // namespace station
