#include "attendance_upload.h"

#include "attendance_record.h"
#include "codec.h"
#include "status_words.h"
#include "store.h"

namespace station {

AttendanceUpload::AttendanceUpload(QString stationFolder, ServerClient& client, IndicatorBoxes& indicators,
                                   ActivityLog& log)
    : m_stationFolder(std::move(stationFolder)), m_client(client), m_indicators(indicators), m_log(log) {}

void AttendanceUpload::uploadPending() {
    if (!isConnectedWord(m_indicators.serverBoxText())) {
        return;
    }
    report(sendPendingRows());
}

AttendanceUpload::TickResult AttendanceUpload::sendPendingRows() {
    TickResult result;
    auto fail = [&result](Trouble trouble, const Status& status) {
        result.trouble = trouble;
        result.reason = status.message();
        return result;
    };
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_stationFolder);
    if (!opened) {
        return fail(Trouble::Store, opened.status());
    }
    Store& store = **opened;
    if (Status relaxed = store.relaxCommitSync(); !relaxed) {
        return fail(Trouble::Store, relaxed);
    }
    // Rows stored while the tick runs wait for the next tick: the tick sends what was pending when it started.
    StatusOr<qint64> lastId = store.lastRowId();
    if (!lastId) {
        return fail(Trouble::Store, lastId.status());
    }
    for (qint64 afterId = 0;;) {
        StatusOr<std::vector<PendingRow>> page = store.pendingRows(afterId, *lastId, kPageSize);
        if (!page) {
            return fail(Trouble::Store, page.status());
        }
        if (page->empty()) {
            return result;
        }
        for (const PendingRow& row : *page) {
            afterId = row.id;
            const std::optional<QString> recordText = shiftDecode(row.data);
            if (!recordText || readRecordPieces(*recordText).size() < 4) {
                reportBadRow(row.id);
                continue;
            }
            StatusOr<bool> accepted = m_client.postAttendance(*recordText);
            if (!accepted) {
                // The server is not answering: the rest would only wait for their own time-outs.
                return fail(Trouble::Server, accepted.status());
            }
            result.gotReply = true;
            if (*accepted) {
                if (Status marked = store.markAccepted(row.id); !marked) {
                    // The server has the punch; unmarked, it goes once more later, which the server tolerates.
                    return fail(Trouble::Store, marked);
                }
            }
        }
    }
}

void AttendanceUpload::reportBadRow(qint64 id) {
    if (m_reportedBadRows.contains(id)) {
        return;
    }
    m_reportedBadRows.insert(id);
    append(
        QStringLiteral("Presensi baris %1 di database tidak terbaca dan tidak dikirim ke server; presensi lain tetap "
                       "dikirim.")
            .arg(id));
}

void AttendanceUpload::report(const TickResult& result) {
    switch (result.trouble) {
        case Trouble::Server:
            if (m_reported != Trouble::Server) {
                append(
                    QStringLiteral("Pengiriman presensi ke server gagal (%1). Presensi tetap tersimpan di stasiun dan "
                                   "akan dikirim nanti.")
                        .arg(result.reason));
            }
            break;
        case Trouble::Store:
            if (m_reported != Trouble::Store) {
                append(
                    QStringLiteral("Database presensi tidak dapat dipakai untuk pengiriman (%1). Presensi yang sudah "
                                   "tersimpan tidak hilang dan akan dikirim nanti.")
                        .arg(result.reason));
            }
            break;
        case Trouble::None:
            if (m_reported == Trouble::Store) {
                append(QStringLiteral("Database presensi dapat dipakai lagi, pengiriman presensi berjalan."));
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
void AttendanceUpload::append(const QString& line) {
    m_log.appendLogLine(line, true);
}

}  // namespace station
