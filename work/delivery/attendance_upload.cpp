#include "attendance_upload.h"

#include "log_syncer.h"
#include "store.h"

#include <memory>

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

AttendanceUpload::AttendanceUpload(QString stationFolder, ServerClient& client, const StopSignal* stop,
                                   const Clock& clock, DeliveryPolicy::Random random)
    : m_stationFolder(std::move(stationFolder)), m_client(client), m_stop(stop), m_policy(clock, std::move(random)) {}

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

UploadRunResult AttendanceUpload::runUpload(DeliveryPolicy::RunKind kind) {
    StatusOr<std::unique_ptr<Store>> opened = Store::openStore(m_stationFolder);
    UploadRunResult result;
    if (!opened) {
        result.trouble = UploadRunResult::Trouble::Store;
        result.failure = opened.status();
    } else {
        result = sendPending(**opened, kind);
        if (StatusOr<qint64> left = (*opened)->pendingCount()) {
            result.pendingLeft = *left;
        }
    }
    result.kind = kind;
    // A connection kept between runs would hold one of the server's workers while the station waits.
    m_client.closeConnections();
    if (result.trouble != UploadRunResult::Trouble::Store || result.ended) {
        m_policy.runEnded(result.ended, result.pendingLeft == 0);
    }
    result.refusedRows = m_policy.refusedRows(kListedRefusedRows);
    result.refusedRowCount = m_policy.refusedRowCount();
    result.service = m_policy.service();
    result.retryAt = m_policy.retryAt();
    result.probeAt = m_policy.probeAt();
    return result;
}

UploadProbeResult AttendanceUpload::probe() {
    UploadProbeResult result;
    result.restart = m_policy.probed(m_client.probeServer());
    result.service = m_policy.service();
    result.retryAt = m_policy.retryAt();
    result.probeAt = m_policy.probeAt();
    return result;
}

UploadRunResult AttendanceUpload::sendPending(Store& store, DeliveryPolicy::RunKind kind) {
    UploadRunResult result;
    auto fail = [&result](UploadRunResult::Trouble trouble, const Status& status) {
        result.trouble = trouble;
        result.failure = status;
    };
    // The marks commit at once and are synced beside the next request; the run counts them once they are.
    if (Status deferred = store.deferSyncs(); !deferred) {
        fail(UploadRunResult::Trouble::Store, deferred);
        return result;
    }
    std::unique_ptr<LogSyncer> syncer;
    int marked = 0;
    auto markDurably = [&](qint64 id) {
        if (Status status = mark(store, id); !status) {
            return status;
        }
        if (!syncer) {
            syncer = std::make_unique<LogSyncer>(m_stationFolder);
        }
        syncer->committed();
        ++marked;
        return syncer->waitUntilAhead(kMarksAheadOfSync);
    };
    auto finish = [&]() -> UploadRunResult {
        if (syncer) {
            if (Status synced = syncer->flush(); !synced) {
                // Committed, but maybe not durable: the rows are not counted as sent.
                fail(UploadRunResult::Trouble::Store, synced);
                marked = 0;
            }
        }
        result.accepted = marked;
        return result;
    };

    // Rows the server accepted whose marks did not stick are marked before anything is sent.
    for (const qint64 id : QSet<qint64>(m_unmarked)) {
        if (Status status = markDurably(id); !status) {
            fail(UploadRunResult::Trouble::Store, status);
            return finish();
        }
    }
    // Rows stored while the run goes wait for the next run: it sends what was pending when it started.
    StatusOr<qint64> lastId = store.lastRowId();
    if (!lastId) {
        fail(UploadRunResult::Trouble::Store, lastId.status());
        return finish();
    }
    // A walk goes on after the row the last one ended at, and comes round to it; a fresh run takes every row
    // never sent.
    const qint64 cursor = kind == DeliveryPolicy::RunKind::Walk ? std::min(m_policy.cursor(), *lastId) : 0;
    const std::pair<qint64, qint64> ranges[] = {{cursor, *lastId}, {0, cursor}};
    bool sentAny = false;
    for (const auto& [from, upTo] : ranges) {
        for (qint64 afterId = from; afterId < upTo;) {
            StatusOr<std::vector<PendingRow>> page = store.pendingRows(afterId, upTo, kPageSize);
            if (!page) {
                fail(UploadRunResult::Trouble::Store, page.status());
                return finish();
            }
            if (page->empty()) {
                break;
            }
            for (const PendingRow& row : *page) {
                afterId = row.id;
                if (isRaised(m_stop)) {
                    result.ended = Delivery::Stopped;
                    return finish();  // the station stops: nothing more is sent
                }
                if (!m_policy.takes(kind, row.id)) {
                    continue;  // its own back-off holds it, or a fresh run has sent it before
                }
                const std::variant<RecordedPunch, HeldBack> request = requestOf(row);
                if (const HeldBack* why = std::get_if<HeldBack>(&request)) {
                    UploadRunResult::HeldBackRow held{row.id, *why, {}, {}, {}};
                    if (const RecordedPunch* read = std::get_if<RecordedPunch>(&row.record)) {
                        held.enrollNumber = read->punch.enrollNumber;
                        held.dateText = read->dateText;
                        held.timeText = read->timeText;
                    }
                    result.heldBack.append(held);
                    continue;
                }
                const RecordedPunch& punch = std::get<RecordedPunch>(request);
                const StatusOr<UploadReply> answer = m_client.postAttendance(punch);
                const Delivery cls = m_policy.answered(kind, row.id, punch, answer);
                sentAny = true;
                result.gotReply = result.gotReply || answer.isOk();
                switch (cls) {
                    case Delivery::Accepted:
                        if (Status status = markDurably(row.id); !status) {
                            fail(UploadRunResult::Trouble::Store, status);
                            return finish();
                        }
                        continue;
                    case Delivery::RefusedRow:
                        if (result.refused++ == 0) {
                            result.refusal = refusalCause(*answer);
                            result.refusalStatus = answer->httpStatus;
                        }
                        continue;  // about the row: the next rows still go
                    case Delivery::NoReply:
                        if (answer.status().is(HttpCause::LostOnReturn)) {
                            ++result.lostReplies;  // the server takes connections again: the run goes on
                            continue;
                        }
                        result.ended = cls;
                        // The server is not answering: the rest would only wait for their own time-outs.
                        fail(UploadRunResult::Trouble::Server, answer.status());
                        return finish();
                    case Delivery::RefusedAll:
                        result.ended = cls;
                        if (answer) {
                            // Its password check, its own trouble, its load, a page of its own for every punch:
                            // the rest would only be refused too, one request each.
                            if (result.refused++ == 0) {
                                result.refusal = refusalCause(*answer);
                                result.refusalStatus = answer->httpStatus;
                            }
                            result.serverRefuses = true;
                        } else if (answer.status().code() != 0 && answer.status().isNoReply()) {
                            // A reply of a refusing status whose body was cut off or beyond its bound.
                            if (result.refused++ == 0) {
                                result.refusal = refusalCause({false, answer.status().code(), QString()});
                                result.refusalStatus = answer.status().code();
                            }
                            result.gotReply = true;
                            result.serverRefuses = true;
                        } else {
                            fail(UploadRunResult::Trouble::Server, answer.status());  // a certificate, the handshake
                        }
                        return finish();
                    case Delivery::Stopped:
                        result.ended = cls;
                        fail(UploadRunResult::Trouble::Server, answer.status());
                        return finish();
                }
            }
        }
    }
    if (sentAny) {
        result.ended = Delivery::Accepted;
    }
    return finish();
}

}  // namespace station
