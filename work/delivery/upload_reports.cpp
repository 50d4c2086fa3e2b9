#include "upload_reports.h"

#include "status_words.h"

namespace station {

using Trouble = UploadRunResult::Trouble;

namespace {

// What comes of a refusal, and what to do where waiting will not mend it: a password or a permission the server
// refuses holds until someone changes it.
QString refusalNextStep(int httpStatus) {
    switch (httpStatus) {
        case 401:
        case 407:
            return QStringLiteral(
                "Presensi tetap tersimpan di stasiun, tetapi server tidak akan menerimanya sebelum nama pengguna dan "
                "sandi stasiun diperbaiki: hubungi petugas TI.");
        case 403:
            return QStringLiteral(
                "Presensi tetap tersimpan di stasiun, tetapi server tidak akan menerimanya sebelum stasiun ini "
                "diizinkan di server: hubungi petugas TI.");
        default:
            return QStringLiteral("Presensi tetap tersimpan di stasiun dan akan dikirim lagi sampai diterima.");
    }
}

}  // namespace

UploadReports::UploadReports(ActivityLog& log) : m_log(log) {}

void UploadReports::report(const UploadRunResult& result) {
    for (const UploadRunResult::HeldBackRow& row : result.heldBack) {
        reportHeldBack(row);
    }
    // The refusals end once a run has taken punches and no row is refused any more, whether it came this run or
    // waits its own back-off.
    const bool refusalEnds = m_refusing && result.trouble == Trouble::None && result.accepted > 0 &&
                             result.refused == 0 && result.refusedRowCount == 0 && !result.serverRefuses;
    reportTrouble(result, refusalEnds);
    reportRefusals(result, refusalEnds);
}

void UploadReports::reportHeldBack(const UploadRunResult::HeldBackRow& row) {
    if (m_reportedHeldBack.contains(row.id)) {
        return;
    }
    m_reportedHeldBack.insert(row.id);
    // The row's content is outside input and is not shown; its ID finds it.
    switch (row.why) {
        case HeldBack::Undecodable:
            appendTrouble(
                QStringLiteral("Presensi baris %1 di database tidak terbaca dan tidak dikirim ke server; presensi "
                               "lain tetap dikirim.")
                    .arg(row.id));
            break;
        case HeldBack::NotFourPieces:
            appendTrouble(
                QStringLiteral("Presensi baris %1 di database tidak dikirim ke server: isinya tidak terbagi tepat "
                               "menjadi nomor, tanggal, jam dan satuan organisasi; presensi lain tetap dikirim.")
                    .arg(row.id));
            break;
        case HeldBack::ImpossibleDate:
            // Its record was read: the punch is named by who and when, as the terminal stamped it.
            appendTrouble(
                QStringLiteral("Presensi nomor %1 tanggal %2 jam %3 tidak dikirim ke server: tanggal atau jamnya "
                               "tidak mungkin (jam Mesin FP salah?). Presensi itu tetap tersimpan di stasiun; "
                               "presensi lain tetap dikirim. Periksa jam Mesin FP dengan tombol \"Sinkronisasi "
                               "Waktu\".")
                    .arg(row.enrollNumber, row.dateText, row.timeText));
            break;
    }
}

void UploadReports::reportRefusals(const UploadRunResult& result, bool refusalEnds) {
    if (result.refused > 0 && !m_toldCauses.contains(result.refusal)) {
        // A refusal whose cause is new while the server refuses: the old cause may be gone, this one is not.
        appendTrouble(QStringLiteral("Server tidak menerima presensi (%1). ").arg(result.refusal) +
                      refusalNextStep(result.refusalStatus));
        m_toldCauses.insert(result.refusal);
        m_refusing = true;
    } else if (refusalEnds) {
        append(QStringLiteral("Server menerima presensi lagi, pengiriman presensi berjalan."));
        m_refusing = false;
        m_toldCauses.clear();
    }
}

void UploadReports::reportTrouble(const UploadRunResult& result, bool refusalEnds) {
    switch (result.trouble) {
        case Trouble::Server:
            if (m_reported != Trouble::Server) {
                appendTrouble(
                    QStringLiteral("Pengiriman presensi ke server gagal (%1). Presensi tetap tersimpan di stasiun dan "
                                   "akan dikirim nanti.")
                        .arg(describeStatus(result.failure)));
            }
            break;
        case Trouble::Store:
            if (m_reported != Trouble::Store) {
                appendTrouble(
                    QStringLiteral("Database presensi tidak dapat dipakai untuk pengiriman (%1). Presensi yang sudah "
                                   "tersimpan tidak hilang dan akan dikirim nanti.")
                        .arg(describeStatus(result.failure)));
            }
            break;
        case Trouble::None:
            if (m_reported == Trouble::Store) {
                append(QStringLiteral("Database presensi dapat dipakai lagi, pengiriman presensi berjalan."));
            } else if (m_reported == Trouble::Server && result.gotReply &&
                       ((result.accepted == 0 && result.serverRefuses) || refusalEnds)) {
                // It answers, but only to refuse: the refusal says so below, and nothing goes. Or its answer is
                // that the punches are taken again: one line says both, below.
            } else if (m_reported == Trouble::Server && result.gotReply) {
                append(QStringLiteral("Server menjawab lagi, pengiriman presensi berjalan."));
            } else if (m_reported == Trouble::Server) {
                return;  // nothing was sent, so nothing shows the server answers again
            }
            break;
    }
    m_reported = result.trouble;
}

// With the caret at the end, so that the newest report is in view.
void UploadReports::append(const QString& line) {
    m_log.appendLogLine(line, true);
}

void UploadReports::appendTrouble(const QString& line) {
    m_log.appendTroubleLine(line, true);
}

}  // namespace station
