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

// Bytes that are no UTF-8 text (a compressed page, an image) read as replacement characters: nothing to show.
bool isText(const QString& reply) {
    return !reply.contains(QChar(QChar::ReplacementCharacter));
}

}  // namespace

QString refusalCause(const UploadReply& reply) {
    QString text = reply.replyStart.isEmpty()  ? QStringLiteral("jawaban kosong")
                   : !isText(reply.replyStart) ? QStringLiteral("jawaban bukan teks")
                                               : QStringLiteral("jawaban \"%1\"").arg(shownReply(reply.replyStart));
    if (reply.httpStatus >= 200 && reply.httpStatus <= 299) {
        return text;
    }
    if (reply.httpStatus == 401) {
        return QStringLiteral("HTTP 401, nama pengguna atau sandi server ditolak");
    }
    return QStringLiteral("HTTP %1, %2").arg(QString::number(reply.httpStatus), text);
}

AttendanceUpload::AttendanceUpload(QString stationFolder, ServerClient& client, const StopSignal* stop)
    : m_stationFolder(std::move(stationFolder)), m_client(client), m_stop(stop) {}

Status AttendanceUpload::mark(Store& store, qint64 id) {
    // The server has the punch: its mark must stick, or it goes to the server again. The store waits out a
    // short lock itself; a few more tries cover a longer one.
    Status marked = Status::ok();
    for (int attempt = 0; attempt < kMarkAttempts; ++attempt) {
        if ((marked = store.markAccepted(id))) {
            m_unmarked.remove(id);
            return marked;
        }
        if (isRaised(m_stop)) {
            break;
        }
    }
    m_unmarked.insert(id);  // marked first thing in the next run
    return marked;
}

UploadRunResult AttendanceUpload::runUpload() {
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_stationFolder);
    if (!opened) {
        UploadRunResult result;
        result.trouble = UploadRunResult::Trouble::Store;
        result.failure = opened.status();
        return result;
    }
    UploadRunResult result = sendPending(**opened);
    if (StatusOr<qint64> left = (*opened)->pendingCount()) {
        result.pendingLeft = *left;
    }
    return result;
}

UploadRunResult AttendanceUpload::sendPending(Store& store) {
    UploadRunResult result;
    auto fail = [&result](UploadRunResult::Trouble trouble, const Status& status) {
        result.trouble = trouble;
        result.failure = status;
        return result;
    };
    // Rows the server accepted whose marks did not stick are marked before anything is sent.
    for (const qint64 id : QSet<qint64>(m_unmarked)) {
        if (Status marked = mark(store, id); !marked) {
            return fail(UploadRunResult::Trouble::Store, marked);
        }
    }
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
            if (isRaised(m_stop)) {
                return result;  // the station stops: nothing more is sent
            }
            const std::variant<RecordedPunch, HeldBack> request = requestOf(row);
            if (const HeldBack* why = std::get_if<HeldBack>(&request)) {
                result.heldBack.append({row.id, *why});
                continue;
            }
            StatusOr<UploadReply> reply = m_client.postAttendance(std::get<RecordedPunch>(request));
            if (!reply) {
                // The server is not answering: the rest would only wait for their own time-outs.
                return fail(UploadRunResult::Trouble::Server, reply.status());
            }
            result.gotReply = true;
            if (reply->accepted) {
                ++result.accepted;
                if (Status marked = mark(store, row.id); !marked) {
                    return fail(UploadRunResult::Trouble::Store, marked);
                }
                continue;
            }
            if (result.refused++ == 0) {
                result.refusal = refusalCause(*reply);
                result.refusalStatus = reply->httpStatus;
            }
            // A status that is no success is about the server (its password check, its own trouble, its load), not
            // the row: the rest would only be refused too, one request each. A success that did not accept the
            // punch is about the row, and the next rows still go.
            if (reply->httpStatus < 200 || reply->httpStatus > 299) {
                result.serverRefuses = true;
                return result;
            }
        }
    }
}

}  // namespace station
