#include "attendance_upload.h"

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

}  // namespace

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

AttendanceUpload::AttendanceUpload(QString stationFolder, ServerClient& client)
    : m_stationFolder(std::move(stationFolder)), m_client(client) {}

UploadRunResult AttendanceUpload::runUpload() {
    UploadRunResult result;
    auto fail = [&result](UploadRunResult::Trouble trouble, const Status& status) {
        result.trouble = trouble;
        result.reason = status.message();
        return result;
    };
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_stationFolder);
    if (!opened) {
        return fail(UploadRunResult::Trouble::Store, opened.status());
    }
    Store& store = **opened;
    // Rows stored while the run goes wait for the next run: it sends what was pending when it started.
    StatusOr<qint64> lastId = store.lastRowId();
    if (!lastId) {
        return fail(UploadRunResult::Trouble::Store, lastId.status());
    }
    for (qint64 afterId = 0;;) {
        StatusOr<std::vector<PendingRow>> page = store.pendingRows(afterId, *lastId, kPageSize);
        if (!page) {
            return fail(UploadRunResult::Trouble::Store, page.status());
        }
        if (page->empty()) {
            return result;
        }
        for (const PendingRow& row : *page) {
            afterId = row.id;
            std::variant<UploadFields, HeldBack> request = requestOf(row);
            if (const HeldBack* why = std::get_if<HeldBack>(&request)) {
                result.heldBack.append({row.id, *why});
                continue;
            }
            StatusOr<UploadReply> reply = m_client.postAttendance(std::get<UploadFields>(request));
            if (!reply) {
                // The server is not answering: the rest would only wait for their own time-outs.
                return fail(UploadRunResult::Trouble::Server, reply.status());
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
                    return fail(UploadRunResult::Trouble::Store, marked);
                }
            }
        }
    }
}

}  // namespace station
