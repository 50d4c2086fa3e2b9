#include "attendance_upload.h"

#include "attendance_record.h"
#include "codec.h"
#include "status_words.h"
#include "store.h"

namespace station {
namespace {

// A reply's characters as one log line can show them: line breaks and other control characters spelled out.
QString shownReply(const QString& reply) {
    QString shown;
    for (QChar c : reply) {
        switch (c.unicode()) {
            case u'\r':
                shown += QStringLiteral("\\r");
                break;
            case u'\n':
                shown += QStringLiteral("\\n");
                break;
            case u'\t':
                shown += QStringLiteral("\\t");
                break;
            default:
                if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
                    shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QChar(u'0'));
                } else {
                    shown += c;
                }
        }
    }
    return shown;
}

// Why the server did not take a punch: its status when that is no success, and what its reply begins with.
QString refusalCause(const UploadReply& reply) {
    const QString text = reply.replyStart.isEmpty()
                             ? QStringLiteral("jawaban kosong")
                             : QStringLiteral("jawaban \"%1\"").arg(shownReply(reply.replyStart));
    if (reply.httpStatus >= 200 && reply.httpStatus <= 299) {
        return text;
    }
    if (reply.httpStatus == 401) {
        return QStringLiteral("HTTP 401, nama pengguna atau sandi server ditolak");
    }
    return QStringLiteral("HTTP %1, %2").arg(QString::number(reply.httpStatus), text);
}

}  // namespace

AttendanceUpload::AttendanceUpload(QString stationFolder, ServerClient& client, IndicatorBoxes& indicators,
                                   ActivityLog& log)
    : m_stationFolder(std::move(stationFolder)), m_client(client), m_indicators(indicators), m_log(log) {}

void AttendanceUpload::uploadPending() {
    if (!isConnectedWord(m_indicators.serverBoxText())) {
        return;
    }
    runUpload();
}

void AttendanceUpload::runUpload() {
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
            if (!recordText) {
                reportBadRow(row.id, BadRow::Undecodable);
                continue;
            }
            if (!readRecordFields(*recordText)) {
                reportBadRow(row.id, BadRow::NotFourPieces);
                continue;
            }
            StatusOr<UploadReply> reply = m_client.postAttendance(*recordText);
            if (!reply) {
                // The server is not answering: the rest would only wait for their own time-outs.
                return fail(Trouble::Server, reply.status());
            }
            result.gotReply = true;
            if (!reply->accepted) {
                // The next rows still go: a server may refuse one punch and take the others.
                if (result.refused++ == 0) {
                    result.refusal = refusalCause(*reply);
                }
            } else {
                ++result.accepted;
                if (Status marked = store.markAccepted(row.id); !marked) {
                    // The server has the punch; unmarked, it goes once more later, which the server tolerates.
                    return fail(Trouble::Store, marked);
                }
            }
        }
    }
}

void AttendanceUpload::reportBadRow(qint64 id, BadRow why) {
    if (m_reportedBadRows.contains(id)) {
        return;
    }
    m_reportedBadRows.insert(id);
    // The row's content is outside input and is not shown; its ID finds it.
    switch (why) {
        case BadRow::Undecodable:
            append(QStringLiteral("Presensi baris %1 di database tidak terbaca dan tidak dikirim ke server; presensi "
                                  "lain tetap dikirim.")
                       .arg(id));
            break;
        case BadRow::NotFourPieces:
            append(QStringLiteral("Presensi baris %1 di database tidak dikirim ke server: isinya tidak terbagi tepat "
                                  "menjadi nomor, tanggal, jam dan satuan organisasi; presensi lain tetap dikirim.")
                       .arg(id));
            break;
    }
}

void AttendanceUpload::report(const TickResult& result) {
    reportTrouble(result);
    reportRefusals(result);
}

void AttendanceUpload::reportRefusals(const TickResult& result) {
    if (result.refused > 0 && !m_refusing) {
        append(QStringLiteral("Server tidak menerima presensi (%1). Presensi tetap tersimpan di stasiun dan akan "
                              "dikirim lagi sampai diterima.")
                   .arg(result.refusal));
        m_refusing = true;
    } else if (m_refusing && result.accepted > 0 && result.refused == 0) {
        // A tick of accepted and refused punches mixed ends nothing: some punch is still refused.
        append(QStringLiteral("Server menerima presensi lagi, pengiriman presensi berjalan."));
        m_refusing = false;
    }
}

void AttendanceUpload::reportTrouble(const TickResult& result) {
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
